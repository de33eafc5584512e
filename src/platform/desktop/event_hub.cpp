/*
 * Keeps one window's event subscriptions in a map keyed by event id and builds the page messages
 * that carry an emitted event to them.
 */
#include "platform/desktop/event_hub.h"

#include "platform/json_writer.h"

namespace qd {

std::uint64_t EventHub::listen(std::string event, std::uint64_t callback) {
  // Ids only count up; one freed by unlisten or clear is never reused.
  std::uint64_t id = next_id_++;
  subscriptions_.emplace(id, Subscription{std::move(event), callback});
  return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t event_id) {
  auto it = subscriptions_.find(event_id);
  // Both id and name must match: unlisten("a", 3) leaves subscription 3 in place when it listens
  // to "b".
  if (it == subscriptions_.end() || it->second.event != event) return false;
  subscriptions_.erase(it);
  return true;
}

std::vector<EventHub::Delivery> EventHub::deliveries(std::string_view event,
                                                     std::string_view payload_json) const {
  std::vector<Delivery> out;
  // The map is ordered by id, so deliveries come in subscription order.
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription.event != event) continue;
    std::string value;
    JsonWriter(value)
        .begin_object()
        .key("event")
        .string(event)
        .key("id")
        .uinteger(id)
        .key("payload")
        .raw(payload_json)
        .end_object();
    out.push_back({subscription.callback, std::move(value)});
  }
  return out;
}

void EventHub::clear() { subscriptions_.clear(); }

}  // namespace qd
