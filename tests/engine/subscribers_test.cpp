#include "engine/subscribers.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

std::vector<std::string> drain(FrameReceiver& receiver) {
  std::vector<std::string> out;
  std::string frame;
  while (receiver.receive(std::chrono::milliseconds(0), frame) == FrameReceiver::Outcome::kFrame) {
    out.push_back(frame);
  }
  return out;
}

std::vector<std::uint64_t> ids(DivedizizState& state) {
  std::vector<std::uint64_t> out;
  for (const auto& client : *state.subscribers.lock()) out.push_back(client.id);
  return out;
}

TEST(Subscribers, BroadcastWithoutEntriesDropsTheFrame) {
  DivedizizState state;
  broadcast(state, "data: {}\n\n");
  EXPECT_TRUE(state.subscribers.lock()->empty());
}

TEST(Subscribers, EveryEntryGetsEveryFrameInOrder) {
  DivedizizState state;
  auto [s1, r1] = make_frame_queue();
  auto [s2, r2] = make_frame_queue();
  join(state, std::move(s1), 1);
  join(state, std::move(s2), 2);
  for (const char* frame : {"a", "b", "c"}) broadcast(state, frame);
  const std::vector<std::string> expected = {"a", "b", "c"};
  EXPECT_EQ(drain(r1), expected);
  EXPECT_EQ(drain(r2), expected);
}

TEST(Subscribers, GoneEntriesLeaveAtTheNextBroadcastOthersKeepOrder) {
  DivedizizState state;
  auto [s1, r1] = make_frame_queue();
  auto [s2, r2] = make_frame_queue();
  auto [s3, r3] = make_frame_queue();
  join(state, std::move(s1), 1);
  join(state, std::move(s2), 2);
  join(state, std::move(s3), 3);
  { FrameReceiver gone = std::move(r2); }
  broadcast(state, "x");
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(drain(r1), std::vector<std::string>{"x"});
  EXPECT_EQ(drain(r3), std::vector<std::string>{"x"});
}

TEST(Subscribers, LeaveTakesOutOnlyThatNumber) {
  DivedizizState state;
  std::vector<FrameReceiver> receivers;
  for (std::uint64_t id : {1, 2, 3, 2}) {
    auto [sender, receiver] = make_frame_queue();
    receivers.push_back(std::move(receiver));
    join(state, std::move(sender), id);
  }
  leave(state, 9);
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 2, 3, 2}));
  leave(state, 2);
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 3}));
}

TEST(Subscribers, FullQueueIsClosedAndTakenOut) {
  DivedizizState state;
  auto [slow_sender, slow] = make_frame_queue();
  auto [fast_sender, fast] = make_frame_queue();
  join(state, std::move(slow_sender), 1);
  join(state, std::move(fast_sender), 2);
  for (std::size_t i = 0; i + 1 < kMaxQueuedFrames; ++i) {
    broadcast(state, "f");
    drain(fast);
  }
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 2}));
  broadcast(state, "last");  // the slow queue now holds 1,024 frames
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{2}));
  std::string frame;
  EXPECT_EQ(slow.receive(std::chrono::milliseconds(0), frame), FrameReceiver::Outcome::kNoSender);
  EXPECT_EQ(drain(fast), std::vector<std::string>{"last"});
}

}  // namespace
}  // namespace qd
