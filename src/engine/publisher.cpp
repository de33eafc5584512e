#include "engine/publisher.h"

#include <system_error>
#include <utility>
#include <vector>

#include "engine/guarded.h"

namespace qd {

void EventPublisher::submit(EventsBody body, DivedizizRegistration registration) {
  {
    MutexLock lock(mutex_);
    bool have_thread = thread_.joinable();
    if (!have_thread) {
      try {
        thread_ = std::jthread([this](std::stop_token stop) { run_worker([&] { run(stop); }); });
        have_thread = true;
      } catch (const std::system_error&) {  // none to be had: posted below
      }
    }
    if (have_thread) {
      const std::size_t size = body.json().size();
      while (!waiting_.empty() && waiting_bytes_ + size > limits_.max_waiting_bytes) {
        waiting_bytes_ -= waiting_.front().body.json().size();
        waiting_.pop_front();
      }
      waiting_bytes_ += size;
      waiting_.push_back(Waiting{std::move(registration), std::move(body)});
      changed_.notify_all();
      return;
    }
  }
  // No thread to be had: post here, as a blocking call.
  (void)publish_events(std::move(body), registration, limits_.timeout);
}

void EventPublisher::wait_until_idle() {
  MutexLock lock(mutex_);
  while (!waiting_.empty() || posting_) changed_.wait(mutex_);
}

void EventPublisher::run(std::stop_token stop) {
  for (;;) {
    // The next request: the oldest body and those after it of the same registration.
    std::vector<Waiting> batch;
    {
      MutexLock lock(mutex_);
      while (waiting_.empty()) {
        if (stop.stop_requested()) return;
        changed_.wait(mutex_, stop);
      }
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
      while (!waiting_.empty() && waiting_.front().registration == batch.front().registration) {
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      for (const auto& taken : batch) waiting_bytes_ -= taken.body.json().size();
      posting_ = true;
    }

    EventsBody& body = batch.front().body;
    for (std::size_t i = 1; i < batch.size(); ++i) body.append(batch[i].body);
    (void)publish_events(std::move(body), batch.front().registration, limits_.timeout);
    batch.clear();

    MutexLock lock(mutex_);
    posting_ = false;
    changed_.notify_all();
  }
}

}  // namespace qd
