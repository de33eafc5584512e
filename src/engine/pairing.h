// The pairing claim: checks the server address and pairing code, claims the
// code at the server, stores the registration and sends the first heartbeat.
// Runs on the command thread.
#pragma once

#include <string>

#include "engine/state.h"
#include "platform/result.h"

namespace qd {

Status claim_pairing(const std::string& server_url, const std::string& pairing_code,
                     DivedizizState& state);

}  // namespace qd
