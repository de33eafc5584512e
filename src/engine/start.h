// The engine start: binds the event-stream listener, makes the stream token,
// loads the stored registration and log path, builds the state and starts the
// accept loop, the log poller and the heartbeat thread. Failures end the
// process with status 101 and a message on standard error.
#pragma once

#include "engine/state.h"

namespace qd {

StateHandle start_pairing_service();

}  // namespace qd
