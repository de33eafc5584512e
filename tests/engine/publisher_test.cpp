#include "engine/publisher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/poller.h"
#include "engine/start.h"
#include "engine/stream.h"
#include "support/loopback.h"
#include "support/quorin_server.h"
#include "support/scratch_dir.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kEventsPath;
using test::QuorinServer;
using test::StubReply;

EventsBody body_of(std::initializer_list<int> values) {
  std::string json = "{\"events\":[";
  for (int v : values) json += std::to_string(v) + ",";
  json.back() = ']';
  return EventsBody(json + "}");
}

std::vector<std::string> bodies(const QuorinServer& server) {
  std::vector<std::string> out;
  for (const auto& request : server.requests_to(kEventsPath)) out.push_back(request.body);
  return out;
}

TEST(EventPublisher, GathersWhatArrivesDuringARequestIntoTheNextPerRegistration) {
  QuorinServer server;
  server.reply(kEventsPath, StubReply::with_status(200));
  server.hold(kEventsPath);
  const DivedizizRegistration first{server.url(), "d", "one"};
  const DivedizizRegistration second{server.url(), "d", "two"};
  EventPublisher publisher;
  publisher.submit(body_of({1}), first);
  ASSERT_TRUE(server.wait_for_requests(1));
  publisher.submit(body_of({2}), first);
  publisher.submit(body_of({3, 4}), first);
  publisher.submit(body_of({5}), second);
  publisher.submit(body_of({6}), first);
  EXPECT_EQ(server.requests().size(), 1u);  // one request at a time
  server.release(kEventsPath);
  publisher.wait_until_idle();

  EXPECT_EQ(bodies(server), (std::vector<std::string>{R"({"events":[1]})", R"({"events":[2,3,4]})",
                                                      R"({"events":[5]})", R"({"events":[6]})"}));
  std::vector<std::string> tokens;
  for (const auto& request : server.requests()) tokens.push_back(*request.header("Authorization"));
  EXPECT_EQ(tokens,
            (std::vector<std::string>{"Bearer one", "Bearer one", "Bearer two", "Bearer one"}));
}

TEST(EventPublisher, ASilentServerGetsOneRequestPerTimeOutHoldingAllThatCameMeanwhile) {
  QuorinServer server;
  server.reply(kEventsPath, StubReply::never_answers());
  std::mutex mutex;
  std::vector<Clock::time_point> arrivals;
  server.on_request([&](const test::RecordedRequest&) {
    std::lock_guard lock(mutex);
    arrivals.push_back(Clock::now());
  });
  EventPublisher publisher(PublisherLimits{200ms, 1 << 20});
  const DivedizizRegistration registration{server.url(), "d", "t"};
  const auto began = Clock::now();
  for (int i = 1; i <= 30; ++i) {
    publisher.submit(body_of({i}), registration);
    std::this_thread::sleep_for(20ms);
  }
  const auto silent_for = Clock::now() - began;
  server.reply(kEventsPath, StubReply::with_status(200));  // the server recovers
  publisher.wait_until_idle();

  std::string events;
  for (const auto& body : bodies(server)) {
    events += body.substr(11, body.size() - 13) + ",";  // inside {"events":[...]}
  }
  std::string expected;
  for (int i = 1; i <= 30; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(events, expected);  // every event once, in order; the failed posts not repeated
  std::lock_guard lock(mutex);
  EXPECT_LE(arrivals.size(), static_cast<std::size_t>(silent_for / 200ms) + 2);
  for (std::size_t i = 1; i + 1 < arrivals.size(); ++i) {  // the last went to the recovered server
    EXPECT_GE(arrivals[i] - arrivals[i - 1], 100ms) << i;
  }
}

// Over the bound nothing is dropped: `has_room` says no until the waiting
// bodies have gone out, and a body above the bound alone is taken too.
TEST(EventPublisher, OverTheBoundNothingIsDroppedAndHasRoomSaysNo) {
  QuorinServer server;
  server.reply(kEventsPath, StubReply::with_status(200));
  const DivedizizRegistration registration{server.url(), "d", "t"};
  const std::size_t small = body_of({2}).json().size();
  EventPublisher publisher(PublisherLimits{5s, 2 * small});
  EXPECT_TRUE(publisher.has_room());

  server.hold(kEventsPath);
  publisher.submit(body_of({1}), registration);
  ASSERT_TRUE(server.wait_for_requests(1));
  publisher.submit(body_of({2}), registration);
  publisher.submit(body_of({3}), registration);
  EXPECT_TRUE(publisher.has_room());  // at the bound
  publisher.submit(body_of({4}), registration);
  EXPECT_FALSE(publisher.has_room());
  publisher.submit(body_of({100000, 200000, 300000}), registration);
  EXPECT_FALSE(publisher.has_room());
  server.release(kEventsPath);
  publisher.wait_until_idle();
  EXPECT_TRUE(publisher.has_room());

  EXPECT_EQ(bodies(server),
            (std::vector<std::string>{R"({"events":[1]})",
                                      R"({"events":[2,3,4,100000,200000,300000]})"}));
}

// A stop begins no request: what waits, and what comes after it, is dropped;
// a request in flight holds the stop until its deadline only.
TEST(EventPublisher, AStopDropsWhatWaitsAndBeginsNoRequest) {
  QuorinServer server;
  server.reply(kEventsPath, StubReply::with_status(200));
  server.hold(kEventsPath);
  const DivedizizRegistration registration{server.url(), "d", "t"};
  EventPublisher publisher;
  EXPECT_TRUE(publisher.stop(Clock::now()));  // no thread yet
  EventPublisher other;
  other.submit(body_of({1}), registration);
  ASSERT_TRUE(server.wait_for_requests(1));
  other.submit(body_of({2}), registration);
  EXPECT_FALSE(other.stop(Clock::now() + 100ms));  // the request is in flight
  other.submit(body_of({3}), registration);
  server.release(kEventsPath);
  EXPECT_TRUE(other.stop(Clock::now() + 20s));
  EXPECT_EQ(bodies(server), (std::vector<std::string>{R"({"events":[1]})"}));
}

// A stream client on 127.0.0.1 that notes when each frame arrives.
class TimedClient {
 public:
  explicit TimedClient(int port) : fd_(test::connect_loopback(port)) {
    if (!fd_.valid()) return;
    const std::string request =
        "GET /events?token=" + std::string(43, 'T') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    (void)::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL);
    reader_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }

  struct Frame {
    Clock::time_point at;
    std::string text;
  };
  std::vector<Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  void read(std::stop_token stop) {
    std::string pending;
    while (!stop.stop_requested()) {
      pollfd entry{fd_.get(), POLLIN, 0};
      if (::poll(&entry, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (got <= 0) return;
      pending.append(buffer, static_cast<std::size_t>(got));
      if (!head_seen_) {
        if (pending.size() < kStreamHead.size()) continue;
        pending.erase(0, kStreamHead.size());
        head_seen_ = true;
      }
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = pending.find("\n\n")) != std::string::npos;) {
        frames_.push_back({Clock::now(), pending.substr(0, end + 2)});
        pending.erase(0, end + 2);
      }
    }
  }

  UniqueFd fd_;
  bool head_seen_ = false;
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::jthread reader_;  // last: joined before the rest goes
};

// How many frames of `client` hold `text`.
std::size_t frames_with(TimedClient& client, const std::string& text) {
  std::size_t n = 0;
  for (const auto& frame : client.frames())
    if (frame.text.find(text) != std::string::npos) ++n;
  return n;
}

// Waits until `count` frames of `client` hold `text`; false after a long
// while (only a failure waits that long).
bool wait_for_frames(TimedClient& client, const std::string& text, std::size_t count = 1) {
  const auto until = Clock::now() + 20s;
  while (frames_with(client, text) < count) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The areas named in the server's events bodies, in order.
std::string posted_areas(const QuorinServer& server) {
  std::string areas;
  const std::regex area(R"re("area":"([A-Za-z0-9]+)")re");
  for (const auto& body : bodies(server)) {
    for (std::sregex_iterator it(body.begin(), body.end(), area), end; it != end; ++it) {
      areas += (*it)[1].str() + " ";
    }
  }
  return areas;
}

// A log, a paired state and a real stream connection, polled by the test.
class LocalRoad : public ::testing::Test {
 protected:
  void start(PublisherLimits limits) {
    log_ = dir_ / "Client.txt";
    std::ofstream(log_) << "You have entered Start.\n";
    state_ = std::make_shared<DivedizizState>(limits);
    state_->stream_token = std::string(43, 'T');
    *state_->registration.lock() = DivedizizRegistration{server_.url(), "d", "t"};
    hand_over_log_path(*state_, log_);
    auto listener = bind_stream_listener();
    ASSERT_TRUE(listener);
    listener_fd_ = listener->get();
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(listener_fd_, reinterpret_cast<sockaddr*>(&address), &size);
    loop_ = std::jthread([this, listener = std::move(*listener)](std::stop_token stop) mutable {
      accept_loop(std::move(listener), state_, {}, nullptr, stop);
    });
    client_ = std::make_unique<TimedClient>(ntohs(address.sin_port));
    while (state_->subscribers.lock()->empty()) std::this_thread::sleep_for(5ms);
  }
  void TearDown() override {
    client_.reset();
    if (loop_.joinable()) {
      loop_.request_stop();
      ::shutdown(listener_fd_, SHUT_RDWR);
      loop_.join();
    }
  }
  void append(const std::string& text) { std::ofstream(log_, std::ios::app) << text; }
  std::uint64_t read_position() { return state_->runtime.lock()->last_file_size; }

  QuorinServer server_;
  const test::ScratchDir dir_{"qd-road"};
  std::filesystem::path log_;
  StateHandle state_;
  int listener_fd_ = -1;
  std::jthread loop_;
  std::unique_ptr<TimedClient> client_;
};

// The server accepts the events request and does not answer: every poll
// meanwhile gets its events and its diagnostic frame to the stream at once,
// and once the server answers, every event reaches it, in order.
TEST_F(LocalRoad, StreamClientsNeverWaitOnAHangingServer) {
  server_.reply(kEventsPath, StubReply::with_status(200));
  server_.hold(kEventsPath);
  start({});

  poll_log(*state_);
  ASSERT_TRUE(server_.wait_for_requests(1));  // the first read's post, now hanging
  for (int i = 0; i < 6; ++i) {
    append("You have entered Area" + std::to_string(i) + ".\n");
    poll_log(*state_);
    EXPECT_TRUE(wait_for_frames(*client_, "\"area\":\"Area" + std::to_string(i) + "\""))
        << "Area" << i << " never reached the stream";
  }
  poll_log(*state_);                                       // unchanged
  EXPECT_EQ(server_.requests_to(kEventsPath).size(), 1u);  // nothing more while it hangs
  // Every poll sent its diagnostic frame.
  EXPECT_TRUE(wait_for_frames(*client_, "event: diagnostic\n", 8));

  server_.release(kEventsPath);
  state_->publisher.wait_until_idle();
  // The server got every event, in order, in two requests.
  EXPECT_EQ(server_.requests_to(kEventsPath).size(), 2u);
  EXPECT_EQ(posted_areas(server_), "Start Area0 Area1 Area2 Area3 Area4 Area5 ");
}

// Behind a held request the waiting bodies pass a (lowered) bound: the poller
// then reads no further bytes, keeps its read position and its diagnostic
// frames, and goes on once the publisher has room. No event is lost.
TEST_F(LocalRoad, OverThePublishersBoundThePollerWaitsAndNothingIsLost) {
  server_.reply(kEventsPath, StubReply::with_status(200));
  server_.hold(kEventsPath);
  start(PublisherLimits{std::chrono::seconds(30), 4096});
  const auto areas = [&](int from, int to) {
    std::string text;
    for (int i = from; i < to; ++i) text += "You have entered Area" + std::to_string(i) + ".\n";
    return text;
  };

  poll_log(*state_);
  ASSERT_TRUE(server_.wait_for_requests(1));  // held
  append(areas(0, 100));                      // a body of some 8 KB: over the bound once it waits
  poll_log(*state_);
  const std::uint64_t waited_at = read_position();
  EXPECT_EQ(waited_at, std::filesystem::file_size(log_));
  EXPECT_FALSE(state_->publisher.has_room());
  append(areas(100, 200));
  for (int i = 0; i < 3; ++i) poll_log(*state_);
  EXPECT_EQ(read_position(), waited_at);  // nothing read, nothing skipped
  // Five polls, five diagnostic frames, the last three with the kept position.
  EXPECT_TRUE(wait_for_frames(*client_, "event: diagnostic\n", 5));
  EXPECT_EQ(frames_with(*client_, "\"lastFileSize\":" + std::to_string(waited_at) + ","), 4u);
  EXPECT_EQ(frames_with(*client_, "\"area\":\"Area99\""), 1u);
  EXPECT_EQ(frames_with(*client_, "\"area\":\"Area100\""), 0u);
  server_.release(kEventsPath);
  state_->publisher.wait_until_idle();
  poll_log(*state_);  // room again: the rest is read
  EXPECT_EQ(read_position(), std::filesystem::file_size(log_));
  EXPECT_TRUE(wait_for_frames(*client_, "\"area\":\"Area199\""));
  state_->publisher.wait_until_idle();

  std::string expected = "Start ";
  for (int i = 0; i < 200; ++i) expected += "Area" + std::to_string(i) + " ";
  EXPECT_EQ(posted_areas(server_), expected);
}

}  // namespace
}  // namespace qd
