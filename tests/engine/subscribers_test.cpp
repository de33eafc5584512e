/*
 * Tests the subscriber list kept in DivedizizState. join adds an entry that pairs a frame-queue
 * sender with a numeric id, broadcast pushes frames to the entries, and leave removes entries by
 * id. Each test keeps the receiving ends and reads them without waiting, so it sees exactly what
 * was queued. The tests cover several rules: frame order is kept, an entry whose receiver was
 * dropped is pruned at the next broadcast, leave removes every entry with a matching id, and the
 * kMaxPendingFrameBytes bound applies per queue.
 */
#include "engine/subscribers.h"

#include <gtest/gtest.h>

#include "test_util.h"

namespace qd {
namespace {

// Reads the ids of the current entries in list order while holding the subscribers lock, so tests
// can check both which entries remain and their order.
std::vector<std::uint64_t> ids(DivedizizState& state) {
  std::vector<std::uint64_t> out;
  for (const auto& client : *state.subscribers.lock()) out.push_back(client.id);
  return out;
}

// Joins one entry per number, in order; returns their receiving ends.
std::vector<FrameReceiver> join_all(DivedizizState& state, std::vector<std::uint64_t> numbers) {
  std::vector<FrameReceiver> receivers;
  for (std::uint64_t id : numbers) {
    // Each entry gets its own queue: the sender goes into the state, and the receiver stays with
    // the test so it can read the frames or be dropped to stand for a gone connection.
    auto [sender, receiver] = make_frame_queue();
    // Receivers are returned in the order of `numbers`, so receivers[i] belongs to the i-th id.
    receivers.push_back(std::move(receiver));
    join(state, std::move(sender), id);
  }
  return receivers;
}

TEST(Subscribers, BroadcastWithoutEntriesDropsTheFrame) {
  DivedizizState state;
  // With no entries the frame has nowhere to go; the check is only that the call leaves the list
  // empty.
  broadcast(state, "data: {}\n\n");
  EXPECT_TRUE(state.subscribers.lock()->empty());
}

TEST(Subscribers, EveryEntryGetsEveryFrameInOrder) {
  DivedizizState state;
  auto receivers = join_all(state, {1, 2});
  // Frames are sent one call at a time, and each queue must hold them in call order.
  for (const char* frame : {"a", "b", "c"}) broadcast(state, frame);
  const std::vector<std::string> expected = {"a", "b", "c"};
  EXPECT_EQ(test::queued_frames(receivers[0]), expected);
  EXPECT_EQ(test::queued_frames(receivers[1]), expected);
}

TEST(Subscribers, GoneEntriesLeaveAtTheNextBroadcastOthersKeepOrder) {
  DivedizizState state;
  auto receivers = join_all(state, {1, 2, 3});
  receivers[1] = FrameReceiver();  // its connection thread has ended
  // The dropped receiver is only noticed when this broadcast tries to deliver, and entries 1 and 3
  // keep their relative order after entry 2 goes.
  broadcast(state, "x");
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(test::queued_frames(receivers[0]), std::vector<std::string>{"x"});
  EXPECT_EQ(test::queued_frames(receivers[2]), std::vector<std::string>{"x"});
}

TEST(Subscribers, LeaveTakesOutOnlyThatNumber) {
  DivedizizState state;
  // Ids may repeat: 2 joins twice, at the second and fourth places.
  const auto receivers = join_all(state, {1, 2, 3, 2});
  // An id with no entry leaves the list unchanged.
  leave(state, 9);
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 2, 3, 2}));
  // Both entries numbered 2 go, and 1 and 3 keep their order.
  leave(state, 2);
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 3}));
}

TEST(Subscribers, QueueOverTheByteBoundIsClosedAndTakenOut) {
  DivedizizState state;
  auto receivers = join_all(state, {1, 2});
  FrameReceiver& slow = receivers[0];
  FrameReceiver& fast = receivers[1];
  // One shared 1 MiB text, queued again and again: the bound counts the bytes
  // each queue holds, though only one copy exists.
  const Frame big(std::string(std::size_t{1} << 20, 'x'));
  // `fits` is how many 1 MiB frames fit in the bound. The loop runs fits + 1 times, so the
  // never-read slow queue ends one frame over it; with an 8 MiB bound that is 9 broadcasts and 9
  // MiB pending.
  const std::size_t fits = kMaxPendingFrameBytes / big.size();
  std::vector<Frame> batch;
  for (std::size_t i = 0; i <= fits; ++i) {
    broadcast(state, std::span(&big, 1));
    // The fast queue is drained every round, so it never nears the bound; asking for up to 4
    // frames returns the single one just sent.
    ASSERT_EQ(fast.receive(std::chrono::milliseconds(0), batch, 4), FrameReceiver::Outcome::kFrame);
    EXPECT_EQ(batch.front().text().data(), big.text().data());  // shared, not copied
  }
  // The slow queue holds one frame over the bound: the next broadcast drops it.
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 2}));
  // The over-bound check happens at this later broadcast, not at the one that pushed the queue
  // over, so only now is entry 1 removed.
  broadcast(state, "next");
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{2}));
  std::string frame;
  // Once its entry is gone, the slow receiver reports kNoSender instead of waiting.
  EXPECT_EQ(slow.receive(std::chrono::milliseconds(0), frame), FrameReceiver::Outcome::kNoSender);
  EXPECT_EQ(test::queued_frames(fast), std::vector<std::string>{"next"});
}

TEST(Subscribers, OneBroadcastLargerThanTheBoundDropsNobody) {
  DivedizizState state;
  auto [sender, receiver] = make_frame_queue();
  join(state, std::move(sender), 1);
  const Frame big(std::string(std::size_t{1} << 20, 'x'));
  // One call carries eight frames more than the bound holds, so the queue is far over the bound
  // after it.
  const std::vector<Frame> burst(kMaxPendingFrameBytes / big.size() + 8, big);
  broadcast(state, burst);
  // The bound is not applied to the frames of the call itself, so the entry stays.
  EXPECT_EQ(ids(state), std::vector<std::uint64_t>{1});
  std::vector<Frame> got;
  // Asking for one more than was sent shows that exactly burst.size() frames arrived.
  ASSERT_EQ(receiver.receive(std::chrono::milliseconds(0), got, burst.size() + 1),
            FrameReceiver::Outcome::kFrame);
  EXPECT_EQ(got.size(), burst.size());
}

TEST(Subscribers, BatchReachesEveryEntryWholeAndInOrder) {
  DivedizizState state;
  auto receivers = join_all(state, {1, 2, 3});
  receivers[1] = FrameReceiver();
  std::vector<std::string> frames;
  // 5000 distinct frames make any loss or reordering visible.
  for (int i = 0; i < 5000; ++i) frames.push_back("data: " + std::to_string(i) + "\n\n");
  const std::vector<std::string> expected = frames;
  broadcast(state, std::move(frames));
  // broadcast consumes the moved-in vector, leaving it empty.
  EXPECT_TRUE(frames.empty());
  broadcast(state, "after");
  // Entry 2, whose receiver was dropped, is gone by now, and 1 and 3 remain.
  EXPECT_EQ(ids(state), (std::vector<std::uint64_t>{1, 3}));
  for (FrameReceiver* receiver : {&receivers[0], &receivers[2]}) {
    std::vector<Frame> batch;
    // A receive hands back at most the asked count, here 1024 of the 5000.
    ASSERT_EQ(receiver->receive(std::chrono::milliseconds(0), batch, 1024),
              FrameReceiver::Outcome::kFrame);
    EXPECT_EQ(batch.size(), 1024u);  // at most the asked number at once
    EXPECT_EQ(batch.back().text(), expected[1023]);
    auto rest = test::queued_frames(*receiver);
    // What is left is the other 3976 batch frames plus "after", which proves the batch was not
    // interleaved with the later broadcast.
    ASSERT_EQ(rest.size(), 5000u - 1024u + 1u);
    EXPECT_TRUE(std::equal(expected.begin() + 1024, expected.end(), rest.begin()));
    EXPECT_EQ(rest.back(), "after");
  }
}

}  // namespace
}  // namespace qd
