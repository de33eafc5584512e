// CommandThread: runs the bodies of the page's commands one at a time, in the
// order of the calls, on one thread of its own, so that a pairing that waits a
// minute for its server never holds up the event loop.
//
// submit() queues a job; the job runs on the command thread and returns the
// answer, a closure that is handed to `post` to run on the event-loop thread
// (where the page's call is answered). A LockPoisoned, or any other error,
// escaping a job ends the program with its message and status 101.
//
// Threads: submit() from any thread. The queue is guarded by its own mutex.
// The thread is never joined: on destruction it is told to stop and left to
// end by itself once the jobs already queued have run, so that quitting never
// waits for a server. Answers of jobs that end after the event loop has
// stopped are never run.
#pragma once

#include <functional>
#include <memory>

namespace qd {

class CommandThread {
 public:
  using Answer = std::function<void()>;
  using Job = std::function<Answer()>;
  using Poster = std::function<void(Answer)>;

  explicit CommandThread(Poster post);
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void submit(Job job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qd
