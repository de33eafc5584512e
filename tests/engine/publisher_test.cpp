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
#include "support/quorin_server.h"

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
  return EventsBody(json + "}", values.size());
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

TEST(EventPublisher, WaitingBodiesAreBoundedOldestFirstAndOneBodyAlwaysFits) {
  QuorinServer server;
  server.reply(kEventsPath, StubReply::with_status(200));
  const DivedizizRegistration registration{server.url(), "d", "t"};
  const std::size_t small = body_of({2}).json().size();
  EventPublisher publisher(PublisherLimits{5s, 2 * small});

  server.hold(kEventsPath);
  publisher.submit(body_of({1}), registration);
  ASSERT_TRUE(server.wait_for_requests(1));
  publisher.submit(body_of({2}), registration);
  publisher.submit(body_of({3}), registration);
  publisher.submit(body_of({4}), registration);  // the bound drops 2
  server.release(kEventsPath);
  publisher.wait_until_idle();

  server.hold(kEventsPath);
  publisher.submit(body_of({5}), registration);
  ASSERT_TRUE(server.wait_for_requests(3));
  publisher.submit(body_of({6}), registration);
  publisher.submit(body_of({100000, 200000, 300000}), registration);  // alone above the bound
  server.release(kEventsPath);
  publisher.wait_until_idle();

  EXPECT_EQ(bodies(server), (std::vector<std::string>{R"({"events":[1]})", R"({"events":[3,4]})",
                                                      R"({"events":[5]})",
                                                      R"({"events":[100000,200000,300000]})"}));
}

// A stream client on 127.0.0.1 that notes when each frame arrives.
class TimedClient {
 public:
  explicit TimedClient(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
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

  UniqueFd fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  bool head_seen_ = false;
  std::mutex mutex_;
  std::vector<Frame> frames_;
  std::jthread reader_;  // last: joined before the rest goes
};

// The whole road with a server that accepts the events request and does not
// answer: the poller at its one-second cadence, a real stream connection,
// lines appended while the post hangs, then the server recovers.
TEST(LocalRoad, StreamClientsNeverWaitOnAHangingServer) {
  namespace fs = std::filesystem;
  QuorinServer server;
  server.reply(kEventsPath, StubReply::with_status(200));
  server.hold(kEventsPath);

  const fs::path dir = fs::temp_directory_path() / ("qd-road-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "Client.txt";
  std::ofstream(log) << "You have entered Start.\n";

  auto state = std::make_shared<DivedizizState>();
  state->stream_token = std::string(43, 'T');
  *state->registration.lock() = DivedizizRegistration{server.url(), "d", "t"};
  hand_over_log_path(*state, log);
  auto listener = bind_stream_listener();
  ASSERT_TRUE(listener);
  const int listener_fd = listener->get();
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(listener_fd, reinterpret_cast<sockaddr*>(&address), &size);
  std::jthread loop([&, listener = std::move(*listener)](std::stop_token stop) mutable {
    accept_loop(std::move(listener), state, {}, nullptr, stop);
  });
  auto client = std::make_unique<TimedClient>(ntohs(address.sin_port));
  std::jthread poller([&](std::stop_token stop) { run_log_poller(*state, 1s, stop); });

  ASSERT_TRUE(server.wait_for_requests(1));  // the first read's post, now hanging
  std::vector<Clock::time_point> written;
  for (int i = 0; i < 6; ++i) {
    std::ofstream(log, std::ios::app) << "You have entered Area" << i << ".\n";
    written.push_back(Clock::now());
    std::this_thread::sleep_for(700ms);
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(server.requests_to(kEventsPath).size(), 1u);  // nothing more while it hangs
  server.release(kEventsPath);
  ASSERT_TRUE(server.wait_for_requests(2));
  poller.request_stop();
  poller.join();
  state->publisher.wait_until_idle();

  const auto frames = client->frames();
  client.reset();
  loop.request_stop();
  ::shutdown(listener_fd, SHUT_RDWR);
  loop.join();
  fs::remove_all(dir);

  // Every event reached the stream within 1.5 s of its line; a diagnostic
  // frame came at least every 1.5 s.
  std::optional<Clock::time_point> last_diagnostic;
  for (int i = 0; i < 6; ++i) {
    const std::string area = "\"area\":\"Area" + std::to_string(i) + "\"";
    const auto it = std::find_if(frames.begin(), frames.end(), [&](const auto& f) {
      return f.text.find(area) != std::string::npos;
    });
    if (it == frames.end()) {
      ADD_FAILURE() << "Area" << i << " never reached the stream";
      continue;
    }
    EXPECT_LE(it->at - written[i], 1500ms) << i;
  }
  std::size_t diagnostics = 0;
  for (const auto& frame : frames) {
    if (!frame.text.starts_with("event: diagnostic\n")) continue;
    if (last_diagnostic) {
      EXPECT_LE(frame.at - *last_diagnostic, 1500ms);
    }
    last_diagnostic = frame.at;
    ++diagnostics;
  }
  EXPECT_GE(diagnostics, 6u);

  // The server got every event, in order, in two requests.
  const auto posted = bodies(server);
  ASSERT_EQ(posted.size(), 2u);
  std::string areas;
  const std::regex area(R"re("area":"([A-Za-z0-9]+)")re");
  for (const auto& body : posted) {
    for (std::sregex_iterator it(body.begin(), body.end(), area), end; it != end; ++it) {
      areas += (*it)[1].str() + " ";
    }
  }
  EXPECT_EQ(areas, "Start Area0 Area1 Area2 Area3 Area4 Area5 ");
}

}  // namespace
}  // namespace qd
