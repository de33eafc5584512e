// The heartbeat thread: one heartbeat when paired, then 20 seconds' sleep, for ever.
#pragma once

#include "engine/state.h"

namespace qd {

// One cycle: copy the registration, try to open its token if it is still
// sealed, send the heartbeat with no lock held, and set the server status text
// if the registration is still the one copied.
void heartbeat_cycle(DivedizizState& state);

// The thread body; never returns (a poisoned lock ends it by exception).
void heartbeat_thread(StateHandle state);

}  // namespace qd
