// Requests to the Quorin server under a registration: the heartbeat and the
// event publication. Blocking on the calling thread; no lock is taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/registration.h"
#include "platform/result.h"

namespace qd {

// POST <serverUrl>/api/divediziz/devices/heartbeat with the bearer token.
// `timeout` stays at its 30 seconds but in tests. With a sealed token nothing
// is sent, and the text says that the token could not be unlocked.
Status send_heartbeat(const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

// An events body {"events":[...]} that holds at least one value.
class EventsBody {
 public:
  // `json` must already have that form.
  explicit EventsBody(std::string json) : json_(std::move(json)) {}

  const std::string& json() const { return json_; }
  std::string take_json() && { return std::move(json_); }
  // Appends the values of `later` after this body's own: {"events":[mine...,later's...]}.
  void append(const EventsBody& later);

 private:
  std::string json_;
};

// Builds an events body from JSON values that the engine wrote itself: they are
// copied as they are, since they already have the form the body asks for
// (compact, the keys of each object in ascending byte order, valid UTF-8).
class EventsBodyWriter {
 public:
  // `bytes`: the values' size in all and one more for each, to build the body
  // in one buffer.
  explicit EventsBodyWriter(std::size_t bytes = 0);
  // Room for this many bytes of values (and commas) more. A large room is
  // asked to be backed by huge pages, where the system gives them on request,
  // so that filling it takes a page fault per 2 MiB rather than per 4 KiB.
  void reserve(std::size_t bytes);
  // Adds `count` values, joined by commas in `values` when more than one.
  void add(std::string_view values, std::size_t count = 1);
  // None when no value was added.
  std::optional<EventsBody> finish() &&;

 private:
  std::string json_;
  std::size_t count_ = 0;
};

// POST <serverUrl>/api/divediziz/devices/events with a body already built;
// nothing is sent with a sealed token (a failed post).
Status publish_events(EventsBody body, const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace qd
