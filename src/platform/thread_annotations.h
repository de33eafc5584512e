// Clang thread-safety annotations: the lock comments written so that the
// compiler checks them (-Wthread-safety, the "tsa" build). Other compilers see
// nothing. The names follow leveldb's port/thread_annotations.h.
//
//   Mutex mutex_;
//   int count_ GUARDED_BY(mutex_);          // read or written only under mutex_
//   void bump() EXCLUSIVE_LOCKS_REQUIRED(mutex_);
//
// The analysis is static and per function: it knows nothing of lock order,
// which `Guarded<T>`'s ranks check at run time.
#pragma once

#if defined(__clang__)
#define QD_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QD_THREAD_ANNOTATION(x)
#endif

#define LOCKABLE QD_THREAD_ANNOTATION(capability("mutex"))
#define SCOPED_LOCKABLE QD_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QD_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QD_THREAD_ANNOTATION(pt_guarded_by(x))
#define EXCLUSIVE_LOCKS_REQUIRED(...) QD_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) QD_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define EXCLUSIVE_LOCK_FUNCTION(...) QD_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define UNLOCK_FUNCTION(...) QD_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ASSERT_EXCLUSIVE_LOCK(...) QD_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QD_THREAD_ANNOTATION(no_thread_safety_analysis)
