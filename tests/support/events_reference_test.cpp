#include "support/events_reference.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qd::test {
namespace {

std::string frame(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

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
  EXPECT_EQ(nlohmann::json::parse(body->json()).at("events").size(), 5u);
}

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
