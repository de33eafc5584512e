/*
 * Checks that build_events_body turns a batch of SSE frames into one {"events":[...]} body,
 * keeping only frames of the form "data: " + one JSON value + "\n\n", in their input order. The
 * expected results show how other frames are treated: frames with an event line, empty or broken
 * JSON, CRLF or single-newline endings, no space after the colon, bytes before the JSON, or two
 * values are all dropped. Kept values come out compact with sorted keys.
 */
#include "support/events_reference.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qd::test {
namespace {

// Wraps one JSON text as a well-formed frame; the cases below break this shape on purpose.
std::string frame(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

const std::string& kAreaEntered = kAreaEnteredObject;
const std::string& kAreaLoaded = kAreaLoadedObject;
const std::string& kDied = kPlayerDiedObject;
const std::string& kSample = kLogSampleObject;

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
  // Only frames 1, 5, 10, 11 and 12 survive; the custom frame's keys are sorted at every depth and
  // its numbers rewritten.
  EXPECT_EQ(body->json(),
            "{\"events\":[" + kAreaEntered + "," + kAreaLoaded + "," + kDied + "," +
                R"({"at":3,"nested":{"a":"é/","z":[1,2.5,-0.0,1000.0]},"type":"custom"})" + "," +
                kSample + "]}");
  EXPECT_EQ(nlohmann::json::parse(body->json()).at("events").size(), 5u);
}

// Covers an empty batch, a diagnostic-only batch and a batch of frames that are each refused;
// every one must yield no body.
TEST(BuildEventsBody, GivesNoneWhenNoFrameIsKept) {
  const std::vector<std::vector<std::string>> batches = {
      {},
      {"event: diagnostic\ndata: {\"areaEventCount\":0}\n\n"},
      {"data: \n\n", "data: {\n\n", "data: {} {}\n\n", "data: {}\r\n\r\n"},
  };
  for (const auto& batch : batches) EXPECT_FALSE(build_events_body(batch)) << batch.size();
}

}  // namespace
}  // namespace qd::test
