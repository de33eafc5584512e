#include "engine/heartbeat.h"

namespace qd {

// Placeholders until the HTTP client lands.
void heartbeat_cycle(DivedizizState&) {}
void heartbeat_thread(StateHandle) {}

}  // namespace qd
