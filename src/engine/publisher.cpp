#include "engine/publisher.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/guarded.h"

namespace qd {

void EventPublisher::submit(EventsBody body, DivedizizRegistration registration) {
  {
    MutexLock lock(mutex_);
    if (stopped_) return;  // the process is ending
    bool have_thread = thread_.joinable();
    if (!have_thread) {
      try {
        running_ = true;
        thread_ = std::jthread([this](std::stop_token stop) {
          run_worker([&] { run(stop); });
          MutexLock ended(mutex_);
          running_ = false;
          changed_.notify_all();
        });
        have_thread = true;
      } catch (const std::system_error&) {  // none to be had: posted below
        running_ = false;
      }
    }
    if (have_thread) {
      waiting_bytes_ += body.json().size();
      waiting_.push_back(Waiting{std::move(registration), std::move(body)});
      changed_.notify_all();
      return;
    }
  }
  // No thread to be had: post here, as a blocking call.
  (void)publish_events(std::move(body), registration, limits_.timeout);
}

bool EventPublisher::has_room() {
  MutexLock lock(mutex_);
  return waiting_bytes_ <= limits_.max_waiting_bytes;
}

void EventPublisher::wait_until_idle() {
  MutexLock lock(mutex_);
  while (!waiting_.empty() || posting_) changed_.wait(mutex_);
}

bool EventPublisher::stop(std::chrono::steady_clock::time_point deadline) {
  MutexLock lock(mutex_);
  stopped_ = true;
  waiting_.clear();
  waiting_bytes_ = 0;
  thread_.request_stop();
  changed_.notify_all();
  while (running_) {
    if (!changed_.wait_until(mutex_, deadline)) return !running_;
  }
  return true;
}

void EventPublisher::run(std::stop_token stop) {
  for (;;) {
    // The next request: the oldest body and those after it of the same registration.
    std::vector<Waiting> batch;
    {
      MutexLock lock(mutex_);
      while (waiting_.empty() && !stop.stop_requested()) changed_.wait(mutex_, stop);
      if (stop.stop_requested()) return;  // what still waits is dropped
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
      while (!waiting_.empty() && waiting_.front().registration == batch.front().registration) {
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      for (const auto& taken : batch) waiting_bytes_ -= taken.body.json().size();
      posting_ = true;
    }

    try {
      EventsBody& body = batch.front().body;
      for (std::size_t i = 1; i < batch.size(); ++i) body.append(batch[i].body);
      (void)publish_events(std::move(body), batch.front().registration, limits_.timeout);
    } catch (const std::exception&) {
      // No memory to join or send the batch: it fails as a failed post does,
      // and the thread goes on, since the poller waits for its room.
    }
    batch.clear();

    MutexLock lock(mutex_);
    posting_ = false;
    changed_.notify_all();
  }
}

}  // namespace qd
