#include "engine/server.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/quorin_server.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::QuorinServer;
using test::StubReply;

constexpr char kHeartbeat[] = "/quorin/api/divediziz/devices/heartbeat";
constexpr char kEvents[] = "/quorin/api/divediziz/devices/events";

DivedizizRegistration registration_for(const QuorinServer& server,
                                       std::string token = "device-token") {
  return {server.url() + "/quorin", "device-1", std::move(token)};
}

std::string frame(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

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
  ASSERT_TRUE(send_heartbeat(registration_for(server, " tok en ")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kHeartbeat);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer  tok en");  // the stand-in trims the end
  EXPECT_EQ(requests[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[0].body, "");
}

TEST(SendHeartbeat, FailsToReachARefusedOrSilentServer) {
  const DivedizizRegistration refused{"http://127.0.0.1:" + std::to_string(test::refused_port()),
                                      "d", "t"};
  const Status no_server = send_heartbeat(refused);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error(), "Could not reach the Quorin server.");

  QuorinServer server;
  server.reply(kHeartbeat, StubReply::never_answers());
  const Status silent = send_heartbeat(registration_for(server), 300ms);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), "Could not reach the Quorin server.");
}

// A token that would end the header line early is never sent.
TEST(SendHeartbeat, ATokenThatCannotStandInAHeaderIsNotSent) {
  QuorinServer server;
  server.set_default(StubReply::with_status(200));
  const Status result = send_heartbeat(registration_for(server, "tok\r\nX-Injected: 1"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not reach the Quorin server.");
  EXPECT_TRUE(server.requests().empty());
}

const std::string kAreaEntered =
    R"({"area":"North Gate","at":1700000000000,"level":68,"type":"area-entered"})";
const std::string kAreaLoaded =
    R"({"area":"Old Mill","at":1700000000001,"durationMs":2500.0,"type":"area-loaded"})";
const std::string kDied = R"({"at":1700000000002,"character":"Hero","type":"player-died"})";
const std::string kSample =
    R"({"at":1700000000003,"lines":["a \"quoted\" line","tab\there","é"],"type":"log-sample"})";

TEST(BuildEventsBody, KeepsOnlyWellFormedDataFramesInOrder) {
  const std::vector<std::string> frames = {
      frame(kAreaEntered),
      "event: diagnostic\ndata: {\"areaEventCount\":1,\"lastArea\":null}\n\n",
      "data: \n\n",
      "data: " + kDied + "\r\n\r\n",
      frame(kAreaLoaded),
      "data: {\"at\":2,\"character\":\"Hero\"\n\n",
      "data: " + kDied + "\n",
      "data:" + kDied + "\n\n",
      "data: \xEF\xBB\xBF" + kDied + "\n\n",
      frame(kDied),
      "data:  { \"type\":\"custom\", \"at\": 3,\n \"nested\": {\"z\": [1, 2.50, -0.0, 1E3], \"a\": "
      "\"\\u00e9\\/\"} } \n\n",
      frame(kSample),
  };
  const auto body = build_events_body(frames);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->json(),
            "{\"events\":[" + kAreaEntered + "," + kAreaLoaded + "," + kDied + "," +
                R"({"at":3,"nested":{"a":"é/","z":[1,2.5,-0.0,1000.0]},"type":"custom"})" + "," +
                kSample + "]}");
  EXPECT_EQ(body->events(), 5u);
}

TEST(BuildEventsBody, GivesNoneWhenNoFrameIsKept) {
  const std::vector<std::vector<std::string>> batches = {
      {},
      {"event: diagnostic\ndata: {\"areaEventCount\":0}\n\n"},
      {"data: \n\n", "data: {\n\n", "data: {} {}\n\n", "data: {}\r\n\r\n"},
  };
  for (const auto& batch : batches) EXPECT_FALSE(build_events_body(batch)) << batch.size();
}

TEST(PublishEvents, PostsOneCompactBodyWithTheBearerToken) {
  QuorinServer server;
  server.reply(kEvents, StubReply::with_status(200));
  const std::vector<std::string> frames = {frame(kAreaEntered), frame(kAreaLoaded), frame(kDied),
                                           frame(kSample)};
  ASSERT_TRUE(publish_events(frames, registration_for(server)));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, kEvents);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer device-token");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, "{\"events\":[" + kAreaEntered + "," + kAreaLoaded + "," + kDied +
                                  "," + kSample + "]}");
}

TEST(PublishEvents, SendsNothingForABatchWithoutEvents) {
  QuorinServer server;
  EXPECT_TRUE(publish_events({}, registration_for(server)));
  EXPECT_TRUE(publish_events({"event: diagnostic\ndata: {}\n\n"}, registration_for(server)));
  // Not even to a server that does not exist.
  EXPECT_TRUE(
      publish_events({}, {"http://127.0.0.1:" + std::to_string(test::refused_port()), "d", "t"}));
  EXPECT_TRUE(server.requests().empty());
}

TEST(PublishEvents, ReportsRejectionAndUnreachableServer) {
  QuorinServer server;
  const std::vector<std::string> frames = {frame(kDied)};
  const struct {
    StubReply reply;
    std::string error;
  } cases[] = {
      {StubReply::with_status(200), ""},
      {StubReply::with_status(202), ""},
      {StubReply::with_status(400), "Quorin rejected companion events."},
      {StubReply::with_status(500), "Quorin rejected companion events."},
      {StubReply::never_answers(), "Could not publish companion events."},
  };
  for (const auto& c : cases) {
    server.reply(kEvents, c.reply);
    const Status result = publish_events(frames, registration_for(server), 300ms);
    EXPECT_EQ(result.ok(), c.error.empty()) << c.error;
    if (!result) {
      EXPECT_EQ(result.error(), c.error);
    }
  }
  const Status refused = publish_events(
      frames, {"http://127.0.0.1:" + std::to_string(test::refused_port()), "d", "t"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Could not publish companion events.");
}

}  // namespace
}  // namespace qd
