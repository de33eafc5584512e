/*
 * Tests send_heartbeat, publish_events and EventsBodyWriter against a local QuorinServer, which
 * answers each request path with a scripted StubReply and records every request it receives. Each
 * test sets the reply for a path first, then makes the call and checks the returned Status and the
 * recorded method, target, headers and body. registration_for points the base URL at the server's
 * URL plus a /quorin path, so an exact target match also shows that the base path is kept. Event
 * bodies are built from the JSON objects in events_reference.
 */
#include "engine/server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/events_reference.h"
#include "support/quorin_server.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::QuorinServer;
using test::StubReply;

// Full request targets as the server records them, including the /quorin prefix that
// registration_for adds to the base URL.
constexpr char kHeartbeat[] = "/quorin/api/divediziz/devices/heartbeat";
constexpr char kEvents[] = "/quorin/api/divediziz/devices/events";

// The token goes third in the brace list, and it appears in the Authorization header as "Bearer
// device-token" unless a test passes its own.
DivedizizRegistration registration_for(const QuorinServer& server,
                                       std::string token = "device-token") {
  return {server.url() + "/quorin", "device-1", std::move(token)};
}

// Any status from 200 through 399 counts as success and 400 through 599 as rejection, so 304
// succeeds and 400 fails with the rejection message; the "ignored" body shows that the reply body
// plays no part.
TEST(SendHeartbeat, MapsTheReplyStatusToItsResult) {
  QuorinServer server;
  const std::string rejected = "Quorin rejected the companion registration.";
  const struct {
    int status;
    std::string error;  // empty: success
  } cases[] = {
      {200, ""},       {204, ""},       {304, ""},       {399, ""},
      {400, rejected}, {401, rejected}, {500, rejected}, {599, rejected},
  };
  for (const auto& c : cases) {
    // Each case replaces the reply for the heartbeat path, so one server serves the whole table.
    server.reply(kHeartbeat, StubReply::with_status(c.status, "ignored"));
    const Status result = send_heartbeat(registration_for(server));
    EXPECT_EQ(result.ok(), c.error.empty()) << c.status;
    if (!result) {
      EXPECT_EQ(result.error(), c.error) << c.status;
    }
  }
}

TEST(SendHeartbeat, PostsWithTheBearerTokenNoBodyAndTheBasePathKept) {
  QuorinServer server;
  server.reply(kHeartbeat, StubReply::with_status(200));
  // Leading and inner spaces of the token are sent as given after "Bearer ", which doubles the gap
  // in the expected header.
  ASSERT_TRUE(send_heartbeat(registration_for(server, " tok en ")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kHeartbeat);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer  tok en");  // the stand-in trims the end
  // A heartbeat is a POST with neither a body nor a Content-Type header.
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
}

TEST(SendHeartbeat, FailsToReachARefusedOrSilentServer) {
  // A connection to a port nothing listens on is refused at once, with no time-out needed.
  const DivedizizRegistration refused{"http://127.0.0.1:" + std::to_string(test::refused_port()),
                                      "d", "t"};
  const Status no_server = send_heartbeat(refused);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error(), "Could not reach the Quorin server.");

  QuorinServer server;
  server.reply(kHeartbeat, StubReply::never_answers());
  // The third argument shortens the wait, so the never-answering reply ends in 300 ms with the
  // same error as a refused connection.
  const Status silent = send_heartbeat(registration_for(server), 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Could not reach the Quorin server.");
}

// A token that would end the header line early is never sent.
TEST(SendHeartbeat, ATokenThatCannotStandInAHeaderIsNotSent) {
  QuorinServer server;
  // A default reply answers any path, so an empty request list shows that nothing was sent
  // anywhere, not just to the heartbeat path.
  server.set_default(StubReply::with_status(200));
  const Status result = send_heartbeat(registration_for(server, "tok\r\nX-Injected: 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not reach the Quorin server.");
  EXPECT_TRUE(server.requests().empty());
}

// Short names for the reference JSON objects; the expected bodies are built by joining them.
const std::string& kAreaEntered = test::kAreaEnteredObject;
const std::string& kAreaLoaded = test::kAreaLoadedObject;
const std::string& kDied = test::kPlayerDiedObject;
const std::string& kSample = test::kLogSampleObject;

TEST(PublishEvents, PostsOneCompactBodyWithTheBearerToken) {
  QuorinServer server;
  server.reply(kEvents, StubReply::with_status(200));
  // events_body gives an empty result when it has no body, so it is checked before being moved
  // into publish_events.
  auto body = test::events_body({kAreaEntered, kAreaLoaded, kDied, kSample});
  ASSERT_TRUE(body);
  ASSERT_TRUE(publish_events(std::move(*body), registration_for(server)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kEvents);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer device-token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // The body is the objects joined by commas inside {"events":[...]}, with no whitespace added.
  EXPECT_EQ(requests[0].body, "{\"events\":[" + kAreaEntered + "," + kAreaLoaded + "," + kDied +
                                  "," + kSample + "]}");
}

// A poll without events has no body to post.
TEST(EventsBodyWriter, GivesNoBodyWithoutAValue) {
  // An empty writer gives no body whatever value it was constructed with.
  EXPECT_FALSE(EventsBodyWriter().finish());
  EXPECT_FALSE(EventsBodyWriter(100).finish());
  EventsBodyWriter runs;
  // A run of two already comma-joined objects is added with 2 as its second argument. finish then
  // joins it to the next run with a single comma, as the expected JSON shows.
  runs.add(kAreaEntered + "," + kDied, 2);
  runs.add(kSample);
  const auto body = std::move(runs).finish();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->json(), "{\"events\":[" + kAreaEntered + "," + kDied + "," + kSample + "]}");
}

TEST(PublishEvents, ReportsRejectionAndUnreachableServer) {
  QuorinServer server;
  // One body serves every case and the refused call.
  const EventsBody body = *test::events_body({kDied});
  // A short time-out only where the server never answers: one that answers
  // has the usual time, however slow the build.
  const struct {
    StubReply reply;
    std::string error;
    std::chrono::milliseconds timeout = 30s;
  } cases[] = {
      {StubReply::with_status(200), ""},
      {StubReply::with_status(202), ""},
      {StubReply::with_status(400), "Quorin rejected companion events."},
      {StubReply::with_status(500), "Quorin rejected companion events."},
      {StubReply::never_answers(), "Could not publish companion events.", 300ms},
  };
  for (const auto& c : cases) {
    // Any status of 200 or more and below 400 succeeds, and 400 or 500 is a rejection. A server
    // that never answers gives the publish error rather than the rejection error.
    server.reply(kEvents, c.reply);
    const Status result = publish_events(body, registration_for(server), c.timeout);
    EXPECT_EQ(result.ok(), c.error.empty()) << c.error;
    if (!result) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // A refused connection gives the same message as a silent server, not the rejection message.
  const Status refused =
      publish_events(body, {"http://127.0.0.1:" + std::to_string(test::refused_port()), "d", "t"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not publish companion events.");
}

}  // namespace
}  // namespace qd
