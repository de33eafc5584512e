/*
 * Runs the one registered end step at most once, then flushes stdout and stderr and exits with
 * std::_Exit. The step and its context are set and cleared under a mutex.
 */
#include "platform/process_end.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace qd {

namespace {

// Plain data only: nothing here has a destructor that an exit could run.
std::mutex step_mutex;
EndStep end_step = nullptr;
void* end_context = nullptr;
std::atomic<bool> ending{false};

}  // namespace

void set_end_step(EndStep step, void* context) {
  std::lock_guard lock(step_mutex);
  end_step = step;
  end_context = context;
}

void clear_end_step(EndStep step, void* context) {
  std::lock_guard lock(step_mutex);
  if (end_step == step && end_context == context) {
    end_step = nullptr;
    end_context = nullptr;
  }
}

void end_process(int status) {
  // Only the first caller runs the step; a later or re-entrant call goes straight to the exit.
  if (!ending.exchange(true)) {
    EndStep step;
    void* context;
    {
      std::lock_guard lock(step_mutex);
      step = end_step;
      context = end_context;
    }
    // The step is called outside the lock, so it may call set_end_step or clear_end_step without
    // deadlocking.
    if (step != nullptr) step(context);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace qd
