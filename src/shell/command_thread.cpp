#include "shell/command_thread.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <thread>

#include "platform/fatal.h"
#include "platform/mutex.h"

namespace qd {

struct CommandThread::Shared {
  Poster post;
  Mutex mutex;
  CondVar wake;
  std::deque<Job> jobs GUARDED_BY(mutex);
  bool stopping GUARDED_BY(mutex) = false;
};

namespace {

void command_loop(const std::shared_ptr<CommandThread::Shared>& shared) {
  for (;;) {
    CommandThread::Job job;
    {
      MutexLock lock(shared->mutex);
      while (!shared->stopping && shared->jobs.empty()) shared->wake.wait(shared->mutex);
      if (shared->jobs.empty()) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    CommandThread::Answer answer;
    try {
      answer = job();
    } catch (const std::exception& e) {
      fatal(e.what());
    } catch (...) {
      fatal("command failed");
    }
    if (answer) shared->post(std::move(answer));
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

void CommandThread::submit(Job job) {
  {
    MutexLock lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

}  // namespace qd
