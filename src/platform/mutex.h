// Mutex, MutexLock and CondVar: std::mutex, a scoped lock and
// std::condition_variable, annotated so that the thread-safety analysis checks
// every GUARDED_BY field against them (see thread_annotations.h). Same cost as
// the standard types: every member is inline and forwards.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <utility>

#include "platform/thread_annotations.h"

namespace qd {

class LOCKABLE Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() EXCLUSIVE_LOCK_FUNCTION() { mutex_.lock(); }
  void unlock() UNLOCK_FUNCTION() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the lock (checked by the caller's
  // own design, e.g. a scoped object that took it); costs nothing at run time.
  void assert_held() const ASSERT_EXCLUSIVE_LOCK() {}

 private:
  friend class CondVar;
  friend class StoppableCondVar;
  std::mutex mutex_;
};

// Holds `mutex` from construction to destruction.
class SCOPED_LOCKABLE MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) EXCLUSIVE_LOCK_FUNCTION(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() UNLOCK_FUNCTION() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable waited on with a Mutex that the caller holds (through a
// MutexLock); the wait lets it go and takes it again, as the standard one does.
class CondVar {
 public:
  void notify_one() { cv_.notify_one(); }
  void notify_all() { cv_.notify_all(); }

  // Waits until notified, or woken spuriously: callers test their condition
  // in a loop.
  void wait(Mutex& mutex) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }

  // Waits until notified (or woken spuriously: callers test their condition
  // in a loop) or until `deadline`; false once the deadline has passed.
  template <class Clock, class Duration>
  bool wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    std::unique_lock<std::mutex> lock(mutex.mutex_, std::adopt_lock);
    const bool in_time = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
    lock.release();
    return in_time;
  }

 private:
  std::condition_variable cv_;
};

// A CondVar whose wait a stop request also ends, for a jthread's loop
// (std::condition_variable_any, which costs a little more than CondVar).
class StoppableCondVar {
 public:
  void notify_all() { cv_.notify_all(); }

  // Waits until notified (or woken spuriously).
  void wait(Mutex& mutex) EXCLUSIVE_LOCKS_REQUIRED(mutex) { cv_.wait(mutex.mutex_); }

  // Waits until notified (or woken spuriously) or until `stop` is requested.
  void wait(Mutex& mutex, const std::stop_token& stop) EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    bool woken = false;
    cv_.wait(mutex.mutex_, stop, [&] { return std::exchange(woken, true); });
  }

  // Waits until notified (or woken spuriously) or until `deadline`; false
  // once the deadline has passed.
  template <class Clock, class Duration>
  bool wait_until(Mutex& mutex, const std::chrono::time_point<Clock, Duration>& deadline)
      EXCLUSIVE_LOCKS_REQUIRED(mutex) {
    return cv_.wait_until(mutex.mutex_, deadline) == std::cv_status::no_timeout;
  }

 private:
  std::condition_variable_any cv_;
};

}  // namespace qd
