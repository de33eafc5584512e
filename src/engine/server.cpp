#include "engine/server.h"

#include <sys/mman.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/http_client.h"

namespace qd {

namespace {

constexpr char kHeartbeatPath[] = "/api/divediziz/devices/heartbeat";
constexpr char kEventsPath[] = "/api/divediziz/devices/events";

enum class Outcome { kAccepted, kRejected, kNotSent };

// One device request: POST with the bearer token; the reply body is not read.
Outcome post_device_request(const DivedizizRegistration& registration, const char* path,
                            std::optional<std::string> body, std::chrono::milliseconds timeout) {
  auto client = HttpClient::make();
  if (!client) return Outcome::kNotSent;
  HttpRequest request;
  request.method = HttpMethod::kPost;
  request.url = registration.server_url + path;
  request.headers.emplace_back("Authorization", "Bearer " + registration.token);
  request.json_body = std::move(body);
  request.read_body = false;
  request.timeout = timeout;
  const auto reply = std::move(*client).send(request);
  if (!reply) return Outcome::kNotSent;
  return reply->status >= 400 && reply->status <= 599 ? Outcome::kRejected : Outcome::kAccepted;
}

// A large buffer about to be filled from its start: backed by huge pages
// where the system gives them on request, its filling takes one page fault
// per 2 MiB rather than one per 4 KiB. Only advice: without it, or where
// refused, the buffer is the same.
void advise_huge_pages(char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

Status send_heartbeat(const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout) {
  if (registration.sealed_token) return fail(kTokenSealedText);  // never sent sealed
  switch (post_device_request(registration, kHeartbeatPath, std::nullopt, timeout)) {
    case Outcome::kAccepted:
      return {};
    case Outcome::kRejected:
      return fail("Quorin rejected the companion registration.");
    case Outcome::kNotSent:
      break;
  }
  return fail("Could not reach the Quorin server.");
}

void EventsBody::append(const EventsBody& later) {
  constexpr std::size_t kHead = sizeof "{\"events\":[" - 1;
  constexpr std::size_t kTail = sizeof "]}" - 1;
  json_.resize(json_.size() - kTail);
  json_.push_back(',');
  json_.append(later.json_, kHead);
}

EventsBodyWriter::EventsBodyWriter(std::size_t bytes) {
  json_.reserve(bytes + 16);
  json_.append("{\"events\":[");
}

void EventsBodyWriter::reserve(std::size_t bytes) {
  json_.reserve(json_.size() + bytes + 16);
  advise_huge_pages(json_.data(), json_.capacity());
}

void EventsBodyWriter::add(std::string_view values, std::size_t count) {
  if (count_ != 0) json_.push_back(',');
  json_.append(values);
  count_ += count;
}

std::optional<EventsBody> EventsBodyWriter::finish() && {
  if (count_ == 0) return std::nullopt;
  json_.append("]}");
  return EventsBody(std::move(json_));
}

Status publish_events(EventsBody body, const DivedizizRegistration& registration,
                      std::chrono::milliseconds timeout) {
  if (registration.sealed_token)
    return fail("Could not publish companion events.");  // never sent sealed
  switch (post_device_request(registration, kEventsPath, std::move(body).take_json(), timeout)) {
    case Outcome::kAccepted:
      return {};
    case Outcome::kRejected:
      return fail("Quorin rejected companion events.");
    case Outcome::kNotSent:
      break;
  }
  return fail("Could not publish companion events.");
}

}  // namespace qd
