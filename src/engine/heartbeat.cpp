#include "engine/heartbeat.h"

#include <chrono>
#include <optional>
#include <string>

#include "engine/pause.h"
#include "engine/server.h"

namespace qd {

void heartbeat_cycle(DivedizizState& state) {
  std::optional<DivedizizRegistration> copy = state.registration.copy();
  if (!copy) return;
  if (copy->sealed_token) {
    // Its key may be had by now (a keyring unlocked since the start). The
    // open token replaces the sealed one unless a pairing came first.
    DivedizizRegistration opened = *copy;
    if (open_sealed_token(opened)) {
      auto registration = state.registration.lock();
      if (*registration == copy) *registration = opened;
      copy = std::move(opened);
    }
  }
  const Status result = send_heartbeat(*copy);  // no lock held
  std::string text = result ? std::string(kStatusConnected) : kStatusWaitingPrefix + result.error();
  auto registration = state.registration.lock();
  // A pairing may have replaced the registration meanwhile; its text stands.
  if (*registration != copy) return;
  *state.server_status.lock() = std::move(text);
}

void run_heartbeat(DivedizizState& state, std::chrono::milliseconds pause, std::stop_token stop) {
  do {
    heartbeat_cycle(state);
  } while (pause_unless_stopped(pause, stop));
}

}  // namespace qd
