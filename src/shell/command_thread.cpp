#include "shell/command_thread.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/fatal.h"

namespace qd {

struct CommandThread::Shared {
  Poster post;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;   // guarded by mutex
  bool stopping = false;  // guarded by mutex
};

namespace {

void command_loop(const std::shared_ptr<CommandThread::Shared>& shared) {
  for (;;) {
    CommandThread::Job job;
    {
      std::unique_lock lock(shared->mutex);
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->jobs.empty(); });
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
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
}

void CommandThread::submit(Job job) {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->wake.notify_one();
}

}  // namespace qd
