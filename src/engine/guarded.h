// Guarded<T>: a value behind a mutex that carries a poisoned mark.
//
// The mark is set when a thread unwinds (an exception escapes) while it holds
// the lock, and it is never cleared. A taker that finds it set throws
// LockPoisoned with the lock's text; the thread entries of the engine catch it
// and end the thread alone, while the command thread ends the program.
//
// Lock order: each lock has a rank. Ranks 1..9 form the first group
// (registration, server status, log path), 11..19 the second (runtime,
// subscriber). A thread takes locks in increasing rank and never holds one of
// each group; builds with QD_CHECK_LOCK_ORDER abort on a violation.
#pragma once

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace qd {

class LockPoisoned : public std::runtime_error {
 public:
  explicit LockPoisoned(const char* text) : std::runtime_error(text) {}
};

namespace lock_order {
// Records that the calling thread takes / releases a lock of `rank`; aborts on
// a violation of the order. No-ops unless QD_CHECK_LOCK_ORDER is set.
void acquire(int rank, const char* text);
void release(int rank);
}  // namespace lock_order

template <class T>
class Guarded {
 public:
  template <class... Args>
  Guarded(const char* text, int rank, Args&&... args)
      : text_(text), rank_(rank), value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Exclusive access for the lifetime of the Locked object.
  class Locked {
   public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    ~Locked() {
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
      lock_order::release(owner_.rank_);
      owner_.mutex_.unlock();
    }
    T& operator*() { return owner_.value_; }
    T* operator->() { return &owner_.value_; }

   private:
    friend class Guarded;
    explicit Locked(Guarded& owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded& owner_;
    int exceptions_at_entry_;
  };

  // Takes the lock; throws LockPoisoned (with the lock released) when a thread
  // died holding it.
  Locked lock() {
    lock_order::acquire(rank_, text_);
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      lock_order::release(rank_);
      throw LockPoisoned(text_);
    }
    return Locked(*this);
  }

  // Copies the value under the lock.
  T copy() { return *lock(); }

  const char* text() const { return text_; }

 private:
  const char* text_;
  int rank_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

// Runs a worker thread's body: a LockPoisoned or any other escaping error ends
// the thread alone, with its message on standard error.
template <class F>
void run_worker(F&& body) noexcept;

}  // namespace qd

#include "engine/guarded_inl.h"
