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
//
// The value and the mark are GUARDED_BY the mutex (thread_annotations.h): the
// clang build checks that only a holder of a Locked reaches them.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "platform/mutex.h"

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
    // A Locked exists only while its owner's mutex is held (see lock()).
    ~Locked() {
      owner_.mutex_.assert_held();
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
      lock_order::release(owner_.rank_);
      owner_.mutex_.unlock();
    }
    T& operator*() {
      owner_.mutex_.assert_held();
      return owner_.value_;
    }
    T* operator->() {
      owner_.mutex_.assert_held();
      return &owner_.value_;
    }

   private:
    friend class Guarded;
    explicit Locked(Guarded& owner)
        : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    Guarded& owner_;
    int exceptions_at_entry_;
  };

  // Takes the lock; throws LockPoisoned (with the lock released) when a thread
  // died holding it. The lock outlives this call inside the returned Locked,
  // which the analysis cannot follow; Locked is the only way to the value.
  Locked lock() NO_THREAD_SAFETY_ANALYSIS {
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
  Mutex mutex_;
  bool poisoned_ GUARDED_BY(mutex_) = false;
  T value_ GUARDED_BY(mutex_);
};

// Runs a worker thread's body: a LockPoisoned or any other escaping error ends
// the thread alone, with its message on standard error.
template <class F>
void run_worker(F&& body) noexcept;

}  // namespace qd

#include "engine/guarded_inl.h"
