/*
 * Implements the subscriber list. Each broadcast overload turns its input into shared frames and
 * hands them to the span overload. That overload sends under the subscriber lock and drops entries
 * whose send fails or that lag too far behind.
 */
#include "engine/subscribers.h"

#include <algorithm>
#include <utility>

namespace qd {

void broadcast(DivedizizState& state, std::span<const Frame> frames) {
  if (frames.empty()) return;
  auto subscribers = state.subscribers.lock();
  std::erase_if(*subscribers, [frames](const DivedizizClient& client) {
    const auto pending = client.sender.send(frames);
    // send gives the bytes still unread in that queue, or none when its receiving end is gone.
    // Either none, or more than the bound, removes the entry.
    if (pending && *pending <= kMaxPendingFrameBytes) return false;
    client.sender.close();  // its connection thread leaves at its next receive
    return true;
  });
}

void broadcast(DivedizizState& state, std::string frame) {
  const Frame shared(frame);
  // Empties the string so that its buffer is freed before the subscriber lock is taken.
  frame = std::string();
  // A one-element span over the local frame. It is valid only for this call, which returns before
  // the frame is destroyed.
  broadcast(state, std::span(&shared, 1));
}

void broadcast(DivedizizState& state, std::vector<std::string>&& frames) {
  std::vector<Frame> shared;
  shared.reserve(frames.size());
  for (std::string& frame : frames) {
    shared.emplace_back(frame);
    frame = std::string();
  }
  frames.clear();
  broadcast(state, shared);
}

void join(DivedizizState& state, FrameSender sender, std::uint64_t id) {
  state.subscribers.lock()->push_back(DivedizizClient{std::move(sender), id});
}

void leave(DivedizizState& state, std::uint64_t id) {
  auto subscribers = state.subscribers.lock();
  std::erase_if(*subscribers, [id](const DivedizizClient& client) { return client.id == id; });
}

}  // namespace qd
