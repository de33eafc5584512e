// CommandThread: runs the bodies of the page's commands one at a time, in the
// order of the calls, on one thread of its own, so that a pairing that waits a
// minute for its server never holds up the event loop.
//
// submit() queues a job; the job runs on the command thread and returns the
// answer, a closure that is handed to `post` to run on the event-loop thread
// (where the page's call is answered). A LockPoisoned, or any other error,
// escaping a job ends the program with its message and status 101.
//
// run_or_submit() is for short jobs (a status query that only copies under
// its locks): when every job submitted before it has been answered, it runs
// the job and its answer at once on the calling thread, which must be the one
// that runs the answers (the event loop), so that answers keep the order of
// the calls; otherwise it queues the job as submit() does.
//
// Threads: submit() from any thread; run_or_submit() on the thread that runs
// the answers, which is the thread that made the CommandThread (checked in
// Debug and test builds, thread_check.h). The queue is guarded by its own
// mutex.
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
  void run_or_submit(Job job);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace qd
