// EventHub: the page's subscriptions to named events ("plugin:event|listen")
// and the messages that carry an emitted event to the page's callbacks.
//
// A subscription joins an event name to a page callback number and gets an
// event id, counting up from 1. Each emitted event reaches every callback
// subscribed to its name as one object {event, id, payload}, where id is the
// subscription's event id. clear() forgets every subscription (a new
// document). Event-loop thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

class EventHub {
 public:
  struct Delivery {
    std::uint64_t callback;
    std::string value_json;  // {"event":..,"id":..,"payload":..}
  };

  std::uint64_t listen(std::string event, std::uint64_t callback);
  // Removes the subscription when its name and id match; false otherwise.
  bool unlisten(std::string_view event, std::uint64_t event_id);
  std::vector<Delivery> deliveries(std::string_view event, std::string_view payload_json) const;
  void clear();

 private:
  struct Subscription {
    std::string event;
    std::uint64_t callback;
  };
  std::map<std::uint64_t, Subscription> subscriptions_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qd
