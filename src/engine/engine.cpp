/*
 * The constructor starts three workers as jthreads that share one state handle and registers an
 * end step, so that ending the process stops this engine first. Each worker is counted in a
 * Running record that the worker holds as well. Stopping asks every worker to stop, stops the
 * publisher, then waits on that count until it reaches zero or a deadline passes.
 */
#include "engine/engine.h"

#include <system_error>
#include <utility>

#include "engine/guarded.h"
#include "engine/heartbeat.h"
#include "engine/poller.h"
#include "engine/stream.h"
#include "platform/fatal.h"
#include "platform/mutex.h"
#include "platform/process_end.h"

namespace qd {

// The workers that have not ended yet; shared with each worker, so that one
// left running past a bounded stop never reaches into a gone engine.
struct Engine::Running {
  Mutex mutex;
  CondVar ended;
  std::size_t count GUARDED_BY(mutex) = 0;
};

namespace {

// The end step's callback gets the engine pointer registered in the constructor and ignores
// whether the bounded stop finished.
void stop_engine_at_end(void* engine) { (void)static_cast<Engine*>(engine)->stop(kEndStopBound); }

}  // namespace

Engine::Engine(UniqueFd listener, StateHandle state)
    : state_(std::move(state)), running_(std::make_shared<Running>()) {
  // UniqueFd can only be moved, and std::function needs a copyable lambda, so the listener is held
  // through a shared_ptr.
  spawn([listener = std::make_shared<UniqueFd>(std::move(listener)),
         state = state_](std::stop_token stop) mutable {
    accept_loop(std::move(*listener), std::move(state), {}, nullptr, std::move(stop));
  });
  spawn([state = state_](std::stop_token stop) {
    run_log_poller(*state, kPollInterval, std::move(stop));
  });
  spawn([state = state_](std::stop_token stop) {
    run_heartbeat(*state, kHeartbeatPause, std::move(stop));
  });
  set_end_step(&stop_engine_at_end, this);
}

Engine::~Engine() {
  // The end step is removed before the stop, so from here on it no longer reaches this engine.
  clear_end_step(&stop_engine_at_end, this);
  (void)stop(std::chrono::hours(24));
}

void Engine::spawn(std::function<void(std::stop_token)> body) {
  {
    MutexLock lock(running_->mutex);
    // The count is raised before the thread exists, so a worker that ends at once cannot drop it
    // below zero.
    ++running_->count;
  }
  try {
    // Each worker keeps its own reference to Running, so its final decrement and notify still work
    // if it outlasts the engine.
    workers_.emplace_back([running = running_, body = std::move(body)](std::stop_token stop) {
      run_worker([&] { body(std::move(stop)); });
      MutexLock lock(running->mutex);
      --running->count;
      running->ended.notify_all();
    });
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

bool Engine::stop(std::chrono::milliseconds bound) {
  // There is one deadline for both waits: with a 500 ms bound and a publisher that takes 300 ms,
  // the workers get the remaining 200 ms.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& worker : workers_) worker.request_stop();
  const bool published = state_->publisher.stop(deadline);
  MutexLock lock(running_->mutex);
  while (running_->count != 0) {
    // wait_until returns false once the deadline has passed, which leaves the count above zero and
    // makes stop return false.
    if (!running_->ended.wait_until(running_->mutex, deadline)) break;
  }
  return published && running_->count == 0;
}

}  // namespace qd
