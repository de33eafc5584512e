// Requests to the Quorin server under a registration: the heartbeat and the
// event publication. Blocking on the calling thread; no lock is taken.
#pragma once

#include <string>
#include <vector>

#include "engine/registration.h"
#include "platform/result.h"

namespace qd {

// POST <serverUrl>/api/divediziz/devices/heartbeat with the bearer token.
Status send_heartbeat(const DivedizizRegistration& registration);

// POST <serverUrl>/api/divediziz/devices/events with {"events":[...]} built from
// the event frames and log samples among `frames`; nothing is sent when none is kept.
Status publish_events(const std::vector<std::string>& frames,
                      const DivedizizRegistration& registration);

}  // namespace qd
