// The pause between two rounds of a worker thread (the log poller's second,
// the heartbeat's 20 seconds): a wait that a stop ends at once, because a stop
// request wakes the waiting thread rather than being looked at when the time is
// up, so the engine's stop (engine.h) ends a pausing worker at once. No lock
// of the shared state is held while waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace qd {

// Waits `pause`, or until `stop` is requested; false when stopped.
inline bool pause_unless_stopped(std::chrono::milliseconds pause, const std::stop_token& stop) {
  // Nothing but the stop request is shared, so the mutex is the call's own;
  // condition_variable_any's stop_token wait registers a callback that wakes
  // it, and the predicate is never true: only the time or a stop ends it.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, pause, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace qd
