#include "engine/start.h"

#include "platform/base64.h"
#include "platform/random.h"

namespace qd {

// Placeholder until the worker threads land: builds the state only.
StateHandle start_pairing_service() {
  auto state = std::make_shared<DivedizizState>();
  state->stream_token = base64url_encode_unpadded(secure_random_bytes(32));
  state->registration_file = registration_path();
  auto registration = read_registration(state->registration_file);
  *state->server_status.lock() = registration ? kStatusReconnecting : kStatusNotPaired;
  *state->registration.lock() = std::move(registration);
  state->log_path.lock()->path = read_log_path(log_path_file());
  state->runtime.lock()->started_at = now_millis();
  return state;
}

}  // namespace qd
