#include "engine/subscribers.h"

#include <algorithm>
#include <utility>

namespace qd {

void broadcast(DivedizizState& state, std::string frame) {
  auto subscribers = state.subscribers.lock();
  auto& list = *subscribers;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const FrameSender& sender = list[i].sender;
    bool stays = i + 1 == list.size() ? sender.send(std::move(frame)) : sender.send(frame);
    if (stays && sender.pending() >= kMaxQueuedFrames) {
      sender.close();
      stays = false;
    }
    if (stays) {
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(kept), list.end());
}

void join(DivedizizState& state, FrameSender sender, std::uint64_t id) {
  state.subscribers.lock()->push_back(DivedizizClient{std::move(sender), id});
}

void leave(DivedizizState& state, std::uint64_t id) {
  auto subscribers = state.subscribers.lock();
  std::erase_if(*subscribers, [id](const DivedizizClient& client) { return client.id == id; });
}

}  // namespace qd
