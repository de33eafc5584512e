/*
 * Starts the engine's pairing service: the descriptor limit is raised first, then the stream
 * listener is bound, and the shared state is built from the stored files before both are handed to
 * the engine. A bind failure ends the process through fatal with the listener's message.
 */
#include "engine/start.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "engine/stream.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/fatal.h"
#include "platform/os_error.h"
#include "platform/protection.h"
#include "platform/random.h"

namespace qd {

namespace {

constexpr int kListenBacklog = 128;

}  // namespace

Result<UniqueFd> bind_stream_listener() {
  // Reads errno only when called, right after the failing call, so the message names that call's
  // error.
  const auto failure = [] { return fail("bind local pairing service: " + os_error_text(errno)); };
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return failure();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  // Port 0 asks the system to choose a free port.
  address.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return failure();
  if (::listen(listener.get(), kListenBacklog) != 0) return failure();
  return listener;
}

StateHandle build_state() {
  auto state = std::make_shared<DivedizizState>();
  // 32 random bytes encode to 43 unpadded base64url characters, the token length the request test
  // expects.
  state->stream_token = base64url_encode_unpadded(secure_random_bytes(32));
  state->registration_file = registration_path();
  // What a store killed midway left behind (a sealed token among it).
  for (const auto& file : {state->registration_file, log_path_file(), protection_key_file()}) {
    remove_stale_temporaries(file);
  }
  auto registration = read_registration(state->registration_file);
  auto log_path = read_log_path(log_path_file());
  *state->server_status.lock() = registration ? kStatusReconnecting : kStatusNotPaired;
  *state->registration.lock() = std::move(registration);
  state->log_path.lock()->path = std::move(log_path);
  state->runtime.lock()->started_at = now_millis();
  return state;
}

Engine start_pairing_service() {
  // Requests waiting to be read each hold a descriptor (stream.h).
  raise_descriptor_limit();
  auto listener = bind_stream_listener();
  if (!listener) fatal(listener.error());
  return Engine(std::move(*listener), build_state());
}

}  // namespace qd
