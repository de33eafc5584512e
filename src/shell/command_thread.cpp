/*
 * Runs queued jobs on one detached worker and posts their answers back. The shared state is held
 * by the CommandThread, the worker and every posted answer, so it outlives the destructor.
 * `unanswered` counts jobs from submit until their answer has run; run_or_submit runs inline only
 * when it is zero.
 */
#include "shell/command_thread.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "platform/fatal.h"
#include "platform/mutex.h"
#include "platform/thread_check.h"

namespace qd {

struct CommandThread::Shared {
  Poster post;
  Mutex mutex;
  CondVar wake;
  std::deque<Job> jobs GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
  // Jobs submitted whose answers have not run yet.
  std::atomic<std::size_t> unanswered = 0;
  ThreadCheck answers;  // the thread that runs the answers: the one that made the CommandThread
};

namespace {

CommandThread::Answer run_job(CommandThread::Job& job) {
  try {
    return job();
  } catch (const std::exception& e) {
    // No return follows the handlers, so fatal must end the program.
    fatal(e.what());
  } catch (...) {
    fatal("command failed");
  }
}

void command_loop(const std::shared_ptr<CommandThread::Shared>& shared) {
  for (;;) {
    CommandThread::Job job;
    {
      MutexLock lock(shared->mutex);
      while (!shared->stopping && shared->jobs.empty()) shared->wake.wait(shared->mutex);
      // After stopping, already queued jobs still run; the loop ends only once the queue is empty.
      if (shared->jobs.empty()) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    CommandThread::Answer answer = run_job(job);
    shared->post([shared, answer = std::move(answer)] {
      shared->answers.check("a command's answer runs");
      if (answer) answer();
      // Decremented only after the answer runs, so run_or_submit called inside an answer still
      // sees this job pending and queues, keeping call order.
      --shared->unanswered;
    });
  }
}

}  // namespace

CommandThread::CommandThread(Poster post) : shared_(std::make_shared<Shared>()) {
  shared_->post = std::move(post);
  std::thread([shared = shared_] { command_loop(shared); }).detach();
}

CommandThread::~CommandThread() {
  {
    MutexLock lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
}

void CommandThread::run_or_submit(Job job) {
  shared_->answers.check("CommandThread::run_or_submit");
  if (shared_->unanswered.load() != 0) {
    submit(std::move(job));
    return;
  }
  if (Answer answer = run_job(job)) answer();
}

void CommandThread::submit(Job job) {
  // Counted before queuing, so run_or_submit can never see zero while this job waits.
  ++shared_->unanswered;
  {
    MutexLock lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

}  // namespace qd
