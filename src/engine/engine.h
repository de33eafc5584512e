// The engine's owner: the shared state and the worker threads that work on
// it, the accept loop of the local stream, the log poller and the heartbeat
// thread, started in that order by the constructor, each with a handle to the
// state and a stop token. `main` makes the one engine of the program through
// `start_pairing_service` (start.h) and keeps it until the process ends.
//
// `stop` asks every worker and the event publisher to stop and waits for them
// within a bound. Each loop wakes at once from its pause or its wait for
// connections; a server request in flight (a TLS handshake among it) cannot
// be cut short, nor can a read of the log that has begun, so a worker inside
// one ends when it is done. The connection threads of the stream are not
// the engine's: they end with their connection or with the process.
//
// While an engine lives, `end_process` (process_end.h), the one way the
// program ends, first stops it within `kEndStopBound`, so that no exit
// handler runs under a worker that would have ended in that time.
//
// Threads: made and destroyed on one thread; `stop` from any thread. The count
// of running workers is guarded by its own mutex, taken alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "platform/unique_fd.h"

namespace qd {

inline constexpr std::chrono::milliseconds kEndStopBound{500};

class Engine {
 public:
  // Starts the workers; a thread that cannot be started ends the process
  // with "failed to spawn thread" (status 101).
  Engine(UniqueFd listener, StateHandle state);
  // Stops without a bound: waits for every worker to end.
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const StateHandle& state() const { return state_; }

  // Asks every worker and the publisher to stop; waits up to `bound` for them
  // to end. True when all have ended.
  bool stop(std::chrono::milliseconds bound);

  struct Running;

 private:
  void spawn(std::function<void(std::stop_token)> body);

  StateHandle state_;
  std::shared_ptr<Running> running_;
  // Last: the workers are joined before the rest goes.
  std::vector<std::jthread> workers_;
};

}  // namespace qd
