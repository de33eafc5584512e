// The engine start: raises the descriptor limit for the stream's waiting
// requests, binds the event-stream listener, makes the stream token,
// removes temporary files that a killed store left beside the stored files,
// loads the stored registration and log path, builds the state and starts the
// accept loop, the log poller and the heartbeat thread, in that order, as the
// workers of the returned engine (engine.h), which owns and stops them.
// Failures end the process with status 101 and a message on standard error.
// Called once by `main` on the thread that later runs the event loop.
#pragma once

#include "engine/engine.h"
#include "engine/state.h"
#include "platform/result.h"
#include "platform/unique_fd.h"

namespace qd {

Engine start_pairing_service();

// The parts of the start, for tests.
// A TCP listener on 0.0.0.0 at a port the system chooses, or the message
// "bind local pairing service: " + the system's description.
Result<UniqueFd> bind_stream_listener();
// The state with its token, stored files (stale temporaries of theirs
// removed first), first status text and start time.
StateHandle build_state();

}  // namespace qd
