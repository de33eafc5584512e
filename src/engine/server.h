// Requests to the Quorin server under a registration: the heartbeat and the
// event publication. Blocking on the calling thread; no lock is taken.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "engine/registration.h"
#include "platform/result.h"

namespace qd {

// POST <serverUrl>/api/divediziz/devices/heartbeat with the bearer token.
// `timeout` stays at its 30 seconds but in tests. With a sealed token nothing
// is sent, and the text says that the token could not be unlocked.
Status send_heartbeat(const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The events body {"events":[...]} of the frames that begin "data: " and end in a
// blank line with one JSON value between; the others are skipped. Every value is
// written again compactly with the keys of each object in ascending byte order
// (the engine's own frames come out as they went in). None when no frame is kept.
std::optional<std::string> build_events_body(const std::vector<std::string>& frames);

// POST <serverUrl>/api/divediziz/devices/events with {"events":[...]} built from
// the event frames and log samples among `frames`; nothing is sent when none is
// kept, nor with a sealed token (a failed post).
Status publish_events(const std::vector<std::string>& frames,
                      const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qd
