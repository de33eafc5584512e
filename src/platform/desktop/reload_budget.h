// ReloadBudget: how often the window may load its page again after its web
// process ended, so that a web process that dies at every load does not spin:
// at most `count` reloads within any `span`. Used by WebWindow on the
// event-loop thread; no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

namespace qd {

struct ReloadBound {
  int count;
  std::chrono::seconds span;
};

// The page's bound: three reloads within a minute. A web process that ends
// now and then comes back each time; one that ends at every load is left
// after three tries.
inline constexpr ReloadBound kPageReloads{3, std::chrono::seconds(60)};

class ReloadBudget {
 public:
  explicit ReloadBudget(ReloadBound bound) : bound_(bound) {}

  // Whether a reload may happen at `now_us` (monotonic clock, microseconds);
  // when it may, it is counted.
  bool allow(std::int64_t now_us) {
    const std::int64_t span_us = std::chrono::microseconds(bound_.span).count();
    while (!recent_.empty() && now_us - recent_.front() >= span_us) recent_.pop_front();
    if (static_cast<int>(recent_.size()) >= bound_.count) return false;
    recent_.push_back(now_us);
    return true;
  }

 private:
  ReloadBound bound_;
  std::deque<std::int64_t> recent_;  // the reloads within the last span, oldest first
};

}  // namespace qd
