// ThreadCheck: the thread rule of an object that lives on one thread (the
// event loop's, for the desktop shell), checked. A ThreadCheck remembers the
// thread that made it; check() ends the program through fatal() with a clear
// message when another thread calls. check_single_threaded() does the same when
// a second thread of the program's own already runs (threads that shared
// libraries start as they load, before any code of the program runs, such as
// JavaScriptCore's heap scavenger, are not the program's).
//
// The checks are active in Debug and sanitizer builds and in the test programs
// (thread_check.cpp is built twice, checking and not, selected per program as
// the engine's lock-order check is; see CMakeLists.txt); in the program users
// run they cost nothing. Any thread; no lock.
#pragma once

#include <thread>

namespace qd {

class ThreadCheck {
 public:
  ThreadCheck() : owner_(std::this_thread::get_id()) {}

  // Ends the program ("thread rule broken: <what> ...") unless the calling
  // thread is the one that made this check.
  void check(const char* what) const;

 private:
  std::thread::id owner_;
};

// Ends the program ("thread rule broken: <what> ...") when a thread other
// than the caller has started since the program was loaded.
void check_single_threaded(const char* what);

}  // namespace qd
