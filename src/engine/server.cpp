#include "engine/server.h"

namespace qd {

// Placeholders until the HTTP client lands.
Status send_heartbeat(const DivedizizRegistration&) { return fail("Could not reach the Quorin server."); }
Status publish_events(const std::vector<std::string>&, const DivedizizRegistration&) { return {}; }

}  // namespace qd
