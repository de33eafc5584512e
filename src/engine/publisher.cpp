#include "engine/publisher.h"

#include <system_error>
#include <utility>
#include <vector>

#include "engine/guarded.h"

namespace qd {

void EventPublisher::submit(EventsBody body, DivedizizRegistration registration) {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::jthread([this](std::stop_token stop) { run_worker([&] { run(stop); }); });
    } catch (const std::system_error&) {
      // No thread to be had: post here, as a blocking call.
      lock.unlock();
      (void)publish_events(std::move(body), registration, limits_.timeout);
      return;
    }
  }
  const std::size_t size = body.json().size();
  while (!waiting_.empty() && waiting_bytes_ + size > limits_.max_waiting_bytes) {
    waiting_bytes_ -= waiting_.front().body.json().size();
    waiting_.pop_front();
  }
  waiting_bytes_ += size;
  waiting_.push_back(Waiting{std::move(registration), std::move(body)});
  changed_.notify_all();
}

void EventPublisher::wait_until_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return waiting_.empty() && !posting_; });
}

void EventPublisher::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [this] { return !waiting_.empty(); })) return;
    // The next request: the oldest body and those after it of the same registration.
    std::vector<Waiting> batch;
    batch.push_back(std::move(waiting_.front()));
    waiting_.pop_front();
    while (!waiting_.empty() && waiting_.front().registration == batch.front().registration) {
      batch.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    for (const auto& taken : batch) waiting_bytes_ -= taken.body.json().size();
    posting_ = true;
    lock.unlock();

    EventsBody& body = batch.front().body;
    for (std::size_t i = 1; i < batch.size(); ++i) body.append(batch[i].body);
    (void)publish_events(std::move(body), batch.front().registration, limits_.timeout);
    batch.clear();

    lock.lock();
    posting_ = false;
    changed_.notify_all();
  }
}

}  // namespace qd
