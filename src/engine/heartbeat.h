// The heartbeat thread: one heartbeat when paired, then a 20-second pause,
// until the engine stops it (engine.h). The pause is a wait that only its time
// or a stop ends; a heartbeat in flight is not cut short.
#pragma once

#include <chrono>
#include <stop_token>

#include "engine/state.h"

namespace qd {

inline constexpr std::chrono::seconds kHeartbeatPause{20};

// One cycle: copy the registration, try to open its token if it is still
// sealed, send the heartbeat with no lock held, and set the server status text
// if the registration is still the one copied.
void heartbeat_cycle(DivedizizState& state);

// A cycle at once, then one after each `pause`, until `stop` is requested.
void run_heartbeat(DivedizizState& state, std::chrono::milliseconds pause, std::stop_token stop);

}  // namespace qd
