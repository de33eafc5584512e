/*
 * Tests the event stream's accept loop, connection handling and broadcast with real loopback
 * sockets. StreamTest::start binds a listener like the program's and runs accept_loop on a jthread
 * with the given StreamLimits and ConnectionSlots. Client connects, sends raw bytes and collects
 * what arrives, while frames_of and count_frames split the stream after kStreamHead at blank
 * lines. Closed clients only leave at the next failed write, so tests and TearDown broadcast
 * repeatedly inside eventually until subscribers or slots drop. The positional StreamLimits values
 * act, as the tests use them, as request time-out, idle limit, write time-out, connection bound
 * and pending cap.
 */
#include "engine/stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "engine/poller.h"
#include "engine/start.h"
#include "engine/subscribers.h"
#include "support/loopback.h"
#include "support/scratch_dir.h"
#include "test_util.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Has the 43-character length of a built stream token; kRequest is a complete GET whose query
// carries it.
const std::string kToken(43, 'T');
const std::string kRequest =
    "GET /events?token=" + kToken + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";

int port_of(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  // getsockname gives the port in network byte order, hence ntohs.
  return ntohs(address.sin_port);
}

// Waits, polling, up to a generous limit for `condition`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 20s) {
  // Checks the condition, then the deadline, then sleeps 5 ms. It returns true as soon as the
  // condition holds and false once the deadline has passed with the condition still false.
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A stream client on 127.0.0.1.
class Client {
 public:
  // A `receive_buffer` above 0 makes the client's socket buffer that small.
  explicit Client(int port, int receive_buffer = 0)
      : fd_(test::connect_loopback(port, receive_buffer)) {}
  bool connected() const { return fd_.valid(); }
  void send(std::string_view bytes) {
    (void)::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // A half-close: the server reads end-of-stream while this side can still receive its reply.
  void shut_write() { ::shutdown(fd_.get(), SHUT_WR); }
  int fd() const { return fd_.get(); }
  void close() { fd_.reset(); }
  bool closed() const { return closed_; }

  // Reads what arrives until `condition(received)` holds or the peer closes.
  template <class F>
  bool read_until(F condition, std::chrono::milliseconds limit = 20s) {
    // Polls in 50 ms slices so the deadline is checked even when nothing arrives. It returns true
    // only once the condition holds, and a condition that holds after the peer closed still
    // counts.
    const auto deadline = Clock::now() + limit;
    while (!condition(received_)) {
      if (closed_ || Clock::now() > deadline) return false;
      pollfd entry{fd_.get(), POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      // Zero means the peer closed and a negative value is an error; both end the reading for
      // good.
      if (got <= 0) {
        closed_ = true;
      } else {
        received_.append(buffer, static_cast<std::size_t>(got));
      }
    }
    return true;
  }
  bool read_until_closed(std::chrono::milliseconds limit = 20s) {
    // True exactly when the peer closed within the limit.
    return read_until([this](const std::string&) { return closed_; }, limit) || closed_;
  }
  const std::string& received() const { return received_; }

 private:
  UniqueFd fd_;
  bool closed_ = false;
  std::string received_;
};

// The frames after the head, split at their blank lines.
std::vector<std::string> frames_of(std::string_view body) {
  std::vector<std::string> out;
  // Each frame keeps its closing "\n\n", and a trailing part without one is dropped: "a\n\nb"
  // gives only "a\n\n".
  for (std::size_t end; (end = body.find("\n\n")) != std::string_view::npos;) {
    out.emplace_back(body.substr(0, end + 2));
    body.remove_prefix(end + 2);
  }
  return out;
}

std::size_t count_frames(const std::string& received) {
  // Counts nothing until the whole head has arrived, so a partly received head never counts as
  // frames.
  return received.size() < kStreamHead.size()
             ? 0
             : frames_of(std::string_view(received).substr(kStreamHead.size())).size();
}

// An accept loop on a listener bound like the program's, stopped at the end.
class StreamTest : public ::testing::Test {
 protected:
  // The new ConnectionSlots gets the limits' connection bound and replaces the default one that
  // TearDown would otherwise check.
  void start(StreamLimits limits = {}) {
    state_->stream_token = kToken;
    auto listener = bind_stream_listener();
    // A failed ASSERT only returns from start; the test body goes on with no loop running.
    ASSERT_TRUE(listener) << listener.error();
    port_ = port_of(listener->get());
    slots_ = std::make_shared<ConnectionSlots>(limits.max_connections);
    loop_ =
        std::jthread([this, limits, listener = std::move(*listener)](std::stop_token stop) mutable {
          accept_loop(std::move(listener), state_, limits, slots_, stop);
        });
  }
  void TearDown() override {
    // Only a started loop is stopped; the descriptor test never calls start and leaves loop_
    // empty.
    if (loop_.joinable()) {
      loop_.request_stop();
      loop_.join();
    }
    // The clients are gone; the connection threads notice at their next write.
    EXPECT_TRUE(eventually([&] {
      broadcast(*state_, "data: {}\n\n");
      return slots_->in_use() == 0;
    }));
  }
  // Read under the subscribers lock, so the count matches the list at that moment.
  std::size_t joined() { return state_->subscribers.lock()->size(); }

  StateHandle state_ = std::make_shared<DivedizizState>();
  // The default, sized 64, is what TearDown checks when start was never called.
  std::shared_ptr<ConnectionSlots> slots_ = std::make_shared<ConnectionSlots>(64);
  int port_ = 0;
  std::jthread loop_;
};

TEST(StreamRequest, Test) {
  const std::string t = "token=" + kToken;
  // As the cases show, a request is accepted only when it begins with exactly "GET /events?" and
  // contains "token=" followed by the full token anywhere later, even inside a header or after a
  // wrong token. Case, method, path and a leading space all matter, and 42 matching characters are
  // not enough.
  const std::vector<std::pair<std::string, bool>> cases = {
      {kRequest, true},
      {"GET /events?" + t, true},
      {"GET /events?" + t + "extra&x=1 HTTP/1.1\r\n\r\n", true},
      {"GET /events?x=1 HTTP/1.1\r\nReferer: http://127.0.0.1/?" + t + "\r\n\r\n", true},
      {"GET /events?token=wrong&" + t, true},
      {"get /events?" + t, false},
      {"GET /events/" + t, false},
      {"POST /events?" + t, false},
      {" GET /events?" + t, false},
      {"GET /events?token=" + kToken.substr(0, 42), false},
      {"GET /events?token=" + kToken.substr(0, 42) + "U", false},
      {"GET /events?tok\xFFn=" + kToken, false},
      {"GET /events?\xFF" + t, true},
      {"GET /events?", false},
      {"", false},
  };
  for (const auto& [request, accepted] : cases) {
    EXPECT_EQ(stream_request_accepted(request, kToken), accepted) << request;
  }
}

TEST_F(StreamTest, AcceptedClientGetsHeadFirstFramesThenBroadcasts) {
  {
    auto runtime = state_->runtime.lock();
    runtime->recent_lines = {"l1"};
    runtime->last_area_event = R"({"area":"A","at":1,"type":"area-entered"})";
    runtime->last_focus_event = R"({"at":2,"focused":true,"type":"game-focus"})";
  }
  start();
  Client client(port_);
  ASSERT_TRUE(client.connected());
  client.send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 1; }));
  broadcast(*state_, "data: {\"n\":1}\n\n");
  broadcast(*state_, "event: diagnostic\ndata: {}\n\n");
  // Six frames: diagnostic, log sample, last area event, last focus event, then the two broadcasts
  // in the order they were sent.
  ASSERT_TRUE(client.read_until([](const std::string& r) { return count_frames(r) >= 6; }));
  ASSERT_EQ(client.received().substr(0, kStreamHead.size()), kStreamHead);
  EXPECT_EQ(kStreamHead.size(), 160u);
  // without_clock sets the time fields to 0, which is why the stored "at" values 1 and 2 read 0
  // below.
  const auto frames = test::without_clock(
      frames_of(std::string_view(client.received()).substr(kStreamHead.size())));
  ASSERT_EQ(frames.size(), 6u);
  // Without a poll, the last area, error and log change are null and the counts and sizes are 0.
  EXPECT_EQ(frames[0],
            "event: diagnostic\ndata: "
            "{\"areaEventCount\":0,\"lastArea\":null,\"lastError\":null,\"lastFileSize\":0,"
            "\"lastLogChangeAt\":null,\"lastPollAt\":0,\"startedAt\":0}\n\n");
  EXPECT_EQ(frames[1], "data: {\"at\":0,\"lines\":[\"l1\"],\"type\":\"log-sample\"}\n\n");
  EXPECT_EQ(frames[2], "data: {\"area\":\"A\",\"at\":0,\"type\":\"area-entered\"}\n\n");
  EXPECT_EQ(frames[3], "data: {\"at\":0,\"focused\":true,\"type\":\"game-focus\"}\n\n");
  EXPECT_EQ(frames[4], "data: {\"n\":1}\n\n");
  EXPECT_EQ(frames[5], "event: diagnostic\ndata: {}\n\n");
}

// Each rejected request gets exactly the 45-byte reply and then the close. next_client_id staying
// at 1 shows that rejections take no connection number.
TEST_F(StreamTest, RejectedRequestsGetTheNotFoundReplyAndNoNumber) {
  start();
  for (const std::string& request :
       {std::string("get /events?token=") + kToken, "GET /events/token=" + kToken,
        "POST /events?token=" + kToken, std::string("GET /events?token=") + std::string(43, 'X'),
        std::string("GET /events? HTTP/1.1\r\n\r\n")}) {
    Client client(port_);
    client.send(request);
    ASSERT_TRUE(client.read_until_closed());
    EXPECT_EQ(client.received(), kStreamNotFoundReply) << request;
  }
  Client silent(port_);
  // A client that sends nothing and closes its side gets the same reply.
  silent.shut_write();  // closes before sending anything
  ASSERT_TRUE(silent.read_until_closed());
  EXPECT_EQ(silent.received(), kStreamNotFoundReply);
  EXPECT_EQ(kStreamNotFoundReply.size(), 45u);
  EXPECT_EQ(state_->next_client_id.load(), 1u);
}

TEST_F(StreamTest, OnlyTheFirstReadIsExamined) {
  start();
  Client client(port_);
  // Only part of the request line is sent; it is judged as it stands and rejected without waiting
  // for more.
  client.send("GET /eve");
  // The rest would come later; the reply to the first part comes first.
  ASSERT_TRUE(client.read_until_closed());
  EXPECT_EQ(client.received(), kStreamNotFoundReply);
}

// A rejected connection between the first and second clients takes no number, so the ids are 1, 2,
// 3. After a client leaves, the next gets 4, not a freed 1.
TEST_F(StreamTest, ConnectionNumbersCountUpAndAreNotReused) {
  start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 3; ++i) {
    if (i == 1) {
      Client rejected(port_);
      rejected.send("GET /events?token=nope");
      ASSERT_TRUE(rejected.read_until_closed());
    }
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(kRequest);
    ASSERT_TRUE(eventually([&] { return joined() == clients.size(); }));
  }
  std::vector<std::uint64_t> ids;
  for (const auto& c : *state_->subscribers.lock()) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{1, 2, 3}));
  // Closing alone removes nothing; the broadcast below makes the server write and see the failure.
  clients[0]->close();
  // The closed client leaves at its next failed write.
  ASSERT_TRUE(eventually([&] {
    broadcast(*state_, "data: {}\n\n");
    return joined() == 2;
  }));
  clients.push_back(std::make_unique<Client>(port_));
  clients.back()->send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 3; }));
  EXPECT_EQ(state_->subscribers.lock()->back().id, 4u);
}

TEST_F(StreamTest, TwoClientsGetEveryFrameInOrderAndOutliveAThirdThatLeaves) {
  start();
  // Each reader gets 202 frames, the two opening frames then all 200 broadcasts in sending order,
  // while c drops out at a failed write.
  Client a(port_), b(port_), c(port_);
  for (Client* client : {&a, &b, &c}) client->send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 3; }));
  c.close();
  for (int i = 0; i < 200; ++i) broadcast(*state_, "data: {\"n\":" + std::to_string(i) + "}\n\n");
  for (Client* client : {&a, &b}) {
    ASSERT_TRUE(client->read_until([](const std::string& r) { return count_frames(r) >= 202; }));
    const auto frames = frames_of(std::string_view(client->received()).substr(kStreamHead.size()));
    ASSERT_EQ(frames.size(), 202u);
    for (int i = 0; i < 200; ++i)
      EXPECT_EQ(frames[2 + i], "data: {\"n\":" + std::to_string(i) + "}\n\n");
  }
  EXPECT_TRUE(eventually([&] { return joined() == 2; }));
}

TEST_F(StreamTest, IdleConnectionIsClosedAfterTheIdleLimit) {
  // An idle limit of 300 ms with nothing broadcast: the client gets only the opening frames and is
  // then closed and unsubscribed.
  start(StreamLimits{5s, 300ms, 10s, 64});
  Client client(port_);
  client.send(kRequest);
  ASSERT_TRUE(client.read_until_closed());
  EXPECT_EQ(count_frames(client.received()), 2u);  // diagnostic and log sample, then nothing
  EXPECT_TRUE(eventually([&] { return joined() == 0; }));
}

TEST_F(StreamTest, SilentPeerIsClosedAfterTheRequestTimeoutWithoutReply) {
  // A request time-out of 300 ms and a client that never sends: closed with no bytes at all, not
  // even the not-found reply.
  start(StreamLimits{300ms, 30s, 10s, 64});
  Client client(port_);
  ASSERT_TRUE(client.read_until_closed());
  EXPECT_EQ(client.received(), "");
}

TEST_F(StreamTest, ConnectionsBeyondTheBoundAreClosedWithoutReply) {
  // A connection bound of 2: a third client is closed without a reply while both slots are held.
  // Once a's slot is freed through a failed write, a later client is served.
  start(StreamLimits{5s, 30s, 10s, 2});
  Client a(port_), b(port_);
  a.send(kRequest);
  b.send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 2; }));
  Client extra(port_);
  extra.send(kRequest);
  ASSERT_TRUE(extra.read_until_closed());
  EXPECT_EQ(extra.received(), "");
  a.close();
  ASSERT_TRUE(eventually([&] {
    broadcast(*state_, "data: {}\n\n");
    return slots_->in_use() == 1;
  }));
  Client later(port_);
  later.send(kRequest);
  EXPECT_TRUE(later.read_until([](const std::string& r) { return count_frames(r) >= 2; }));
  b.close();
  later.close();
  broadcast(*state_, "data: {}\n\n");
  broadcast(*state_, "data: {}\n\n");
}

TEST_F(StreamTest, PeerThatStopsReadingIsRemovedAfterTheWriteTimeout) {
  start(StreamLimits{5s, 30s, 300ms, 64});
  // A 4096-byte receive buffer that is never read. The 256 KiB frames fill the socket buffers
  // until a write waits past the 300 ms write time-out, and then the client loses both its
  // subscription and its slot.
  Client client(port_, 4096);
  client.send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 1; }));
  const std::string big = "data: {\"x\":\"" + std::string(256 * 1024, 'x') + "\"}\n\n";
  // Never read: the writes fill the socket buffers and then wait.
  EXPECT_TRUE(eventually([&] {
    broadcast(*state_, big);
    return joined() == 0;
  }));
  EXPECT_TRUE(eventually([&] { return slots_->in_use() == 0; }));
}

TEST_F(StreamTest, BurstReachesReadingClientsWholeWhileASilentOneIsDropped) {
  // 5000 frames of about 220 bytes each, some 1.1 MB, are queued before anyone reads. joined()
  // still being 3 shows that the queuing neither blocks the broadcasts nor drops a client.
  start(StreamLimits{5s, 30s, 500ms, 64});
  Client a(port_), b(port_), silent(port_, 4096);
  for (Client* client : {&a, &b, &silent}) client->send(kRequest);
  ASSERT_TRUE(eventually([&] { return joined() == 3; }));

  // One poll's worth of frames: half one by one, as the log poller sends them
  // today, half in one batch. The readers look away meanwhile, as a busy
  // client may, so the frames pile up in their queues.
  std::vector<std::string> burst;
  for (int i = 0; i < 5000; ++i)
    burst.push_back("data: {\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(200, 'p') +
                    "\"}\n\n");
  for (int i = 0; i < 2500; ++i) broadcast(*state_, burst[i]);
  broadcast(*state_, std::vector<std::string>(burst.begin() + 2500, burst.end()));
  EXPECT_EQ(joined(), 3u);

  const std::string end_frame = "data: end\n\n";
  std::vector<std::jthread> readers;
  for (Client* client : {&a, &b}) {
    readers.emplace_back([client, &end_frame] {
      // Each reader thread reads until the end frame arrives.
      client->read_until([&](const std::string& r) { return r.ends_with(end_frame); });
    });
  }
  // The silent client's buffers fill and its write stalls; the others go on.
  const std::string filler = "data: " + std::string(64 * 1024, 'f') + "\n\n";
  // 64 KiB fillers go out until the silent client's write exceeds the 500 ms write time-out and it
  // is dropped.
  ASSERT_TRUE(eventually([&] {
    broadcast(*state_, filler);
    return joined() == 2;
  }));
  broadcast(*state_, end_frame);
  // Destroying the jthreads joins them, so both readers have seen the end frame before the checks.
  readers.clear();

  for (Client* client : {&a, &b}) {
    const auto frames = frames_of(std::string_view(client->received()).substr(kStreamHead.size()));
    // The two opening frames, the whole burst in order, any number of fillers, then the end frame
    // last.
    ASSERT_GE(frames.size(), 2u + burst.size() + 1u);
    EXPECT_TRUE(std::equal(burst.begin(), burst.end(), frames.begin() + 2));
    EXPECT_TRUE(std::all_of(frames.begin() + 2 + static_cast<std::ptrdiff_t>(burst.size()),
                            frames.end() - 1, [&](const std::string& f) { return f == filler; }));
    EXPECT_EQ(frames.back(), end_frame);
  }
}

TEST_F(StreamTest, SilentConnectionsTakeNoSlotAndDoNotDelayAClient) {
  // A 30 second request time-out keeps 300 silent connections waiting throughout, yet three
  // clients are each served in turn.
  start(StreamLimits{30s, 30s, 10s, 64});
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 300; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(silent.back()->connected());
  }
  for (int i = 0; i < 3; ++i) {
    Client client(port_);
    client.send(kRequest);
    ASSERT_TRUE(client.read_until([](const std::string& r) { return count_frames(r) >= 2; }));
    EXPECT_TRUE(client.received().starts_with(kStreamHead));
  }
  // Every silent connection is still waiting for its request, and holds no slot.
  EXPECT_TRUE(eventually([&] {
    broadcast(*state_, "data: {}\n\n");
    return slots_->in_use() == 0;
  }));
  // A waiting connection can still be served once it sends its request.
  silent.back()->send(kRequest);
  EXPECT_TRUE(silent.back()->read_until([](const std::string& r) { return count_frames(r) >= 2; }));
}

TEST_F(StreamTest, BeyondThePendingCapTheOldestWaitingConnectionIsClosed) {
  // The fifth value, a pending cap of 4: a fifth waiting connection makes the accept loop close
  // the oldest one without a reply.
  start(StreamLimits{30s, 30s, 10s, 64, 4});
  std::vector<std::unique_ptr<Client>> silent;
  for (int i = 0; i < 5; ++i) {
    silent.push_back(std::make_unique<Client>(port_));
    // Accepted in order: the next one comes only after this one waits.
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(silent[0]->read_until_closed(5s));
  EXPECT_EQ(silent[0]->received(), "");
  // A sixth pending connection pushes out the next oldest, silent[1], while the newest, silent[4],
  // is kept.
  Client client(port_);  // the next newcomer: the second oldest makes room
  client.send(kRequest);
  ASSERT_TRUE(client.read_until([](const std::string& r) { return count_frames(r) >= 2; }));
  ASSERT_TRUE(silent[1]->read_until_closed(5s));
  // The newest waiting one was kept and is still served.
  silent[4]->send(kRequest);
  EXPECT_TRUE(silent[4]->read_until([](const std::string& r) { return count_frames(r) >= 2; }));
}

// Out of descriptors, the accept loop leaves the newcomers queued in the
// system and closes no waiting connection; once descriptors are back, every
// client is served. The loop runs in a child process, this test program
// started afresh (one thread) with the listener; once a first client has been
// served, the child's limit is lowered to what it has open and two more.
constexpr char kListenerVariable[] = "QD_TEST_STREAM_LISTENER";

TEST_F(StreamTest, ClientsQueuedWhileDescriptorsRunOutAreServedOnceTheyAreBack) {
  state_->stream_token = kToken;
  // Runs the loop on the listener number from the environment, with the default limits, and ends
  // the child without running the rest of the test.
  if (const char* inherited = std::getenv(kListenerVariable)) {  // the child
    accept_loop(UniqueFd(std::atoi(inherited)), state_);
    ::_exit(0);
  }

  auto listener = bind_stream_listener();
  ASSERT_TRUE(listener) << listener.error();
  port_ = port_of(listener->get());
  // Everything the child needs is made before the fork.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The child runs only this test, so it goes straight to the branch above.
  const std::string filter =
      std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const std::string variable =
      std::string(kListenerVariable) + "=" + std::to_string(listener->get());
  std::vector<char*> environment;
  // The child gets the parent's whole environment plus the listener variable, with the null entry
  // execve requires.
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  char* arguments[] = {const_cast<char*>("engine_tests"), const_cast<char*>(filter.c_str()),
                       nullptr};

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::fcntl(listener->get(), F_SETFD, 0);  // kept across the exec
    ::execve("/proc/self/exe", arguments, environment.data());
    ::_exit(127);
  }
  // Kills and reaps the child on every way out of the test, failed ASSERTs included.
  struct Child {
    pid_t pid;
    ~Child() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } child{pid};
  // The parent closes its copy, so only the child accepts connections.
  listener->reset();

  // A client counts as answered when the whole head arrived or the connection closed within the
  // limit.
  const auto answered = [](Client& client, std::chrono::milliseconds limit) {
    client.read_until([](const std::string& r) { return r.size() >= kStreamHead.size(); }, limit);
    return client.received().size() >= kStreamHead.size() || client.closed();
  };
  // A first client: the child's loop runs, and has been through every step
  // once (a sanitizer's first checks need descriptors of their own).
  Client first(port_);
  first.send(kRequest);
  ASSERT_TRUE(answered(first, 20s));
  ASSERT_TRUE(first.received().starts_with(kStreamHead));

  rlimit before{};
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, nullptr, &before), 0);
  // Counts the child's open descriptors by listing /proc/<pid>/fd.
  const auto open = std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(child.pid) + "/fd"),
      std::filesystem::directory_iterator());
  rlimit lowered = before;
  // Two more than are open: with 7 open the limit becomes 9, leaving room for two accepted
  // connections.
  lowered.rlim_cur = static_cast<rlim_t>(open + 2);
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &lowered, nullptr), 0);

  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) clients.push_back(std::make_unique<Client>(port_));
  for (auto& client : clients) client->send(kRequest);
  // Two are served at the lowered limit (and none may be closed to make room).
  ASSERT_TRUE(eventually([&] {
    return std::count_if(clients.begin(), clients.end(),
                         [&](auto& client) { return answered(*client, 10ms); }) >= 2;
  }));
  ASSERT_EQ(::prlimit(child.pid, RLIMIT_NOFILE, &before, nullptr), 0);
  // With the limit restored, all six, including those queued by the system, get the head.
  for (auto& client : clients) {
    EXPECT_TRUE(answered(*client, 20s));
    EXPECT_TRUE(client->received().starts_with(kStreamHead)) << client->received();
  }
}

TEST_F(StreamTest, PoisonedRuntimeLockEndsTheConnectionOnlyAndTheLoopGoesOn) {
  // The guard unwinds with the exception, which, as the test name has it, leaves the runtime lock
  // poisoned.
  try {
    auto runtime = state_->runtime.lock();
    throw std::runtime_error("a thread dies holding the lock");
  } catch (const std::runtime_error&) {
  }
  start();
  for (int i = 0; i < 2; ++i) {
    Client client(port_);
    client.send(kRequest);
    ASSERT_TRUE(client.read_until_closed());
    // Each connection gets only the head and is closed, and a later connection is still accepted
    // and handled the same way. No connection number is used.
    EXPECT_EQ(client.received(), kStreamHead);  // the head, then closed
  }
  EXPECT_EQ(state_->next_client_id.load(), 1u);
}

TEST_F(StreamTest, PollerClientsAndPathChangesTogether) {
  namespace fs = std::filesystem;
  // Two log files in separate folders, both starting with one area line.
  const test::ScratchDir dir("qd-stream");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  const fs::path files[2] = {dir / "a" / "Client.txt", dir / "b" / "Client.txt"};
  for (const auto& f : files) std::ofstream(f) << "You have entered Start.\n";
  hand_over_log_path(*state_, files[0]);

  start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    clients.back()->send(kRequest);
  }
  ASSERT_TRUE(eventually([&] { return joined() == 4; }));

  // The poller reads every 5 ms while the writer appends to both files in turn and the path
  // switches 30 times, 10 ms apart.
  std::jthread poller([this](std::stop_token stop) { run_log_poller(*state_, 5ms, stop); });
  std::jthread writer([&](std::stop_token stop) {
    for (int i = 0; !stop.stop_requested(); ++i) {
      std::ofstream(files[i % 2], std::ios::app)
          << "You have entered Area" << i << ".\n[WINDOW] Gained focus\n";
      std::this_thread::sleep_for(2ms);
    }
  });
  for (int i = 0; i < 30; ++i) {
    hand_over_log_path(*state_, files[i % 2]);
    std::this_thread::sleep_for(10ms);
  }
  writer.request_stop();
  writer.join();
  poller.request_stop();
  poller.join();
  const std::string end_frame = "data: end\n\n";  // after the poller's last frame
  // Sent after the poller was joined, so it is the last frame every client receives.
  broadcast(*state_, end_frame);

  // Every client got the same frames in the same order.
  std::vector<std::string> first;
  for (auto& client : clients) {
    ASSERT_TRUE(client->read_until([&](const std::string& r) { return r.ends_with(end_frame); }));
    const auto frames = frames_of(std::string_view(client->received()).substr(kStreamHead.size()));
    ASSERT_GT(frames.size(), 10u);
    // Frames from the poller and the end frame sit between the two opening frames and the final
    // frame.
    const std::vector<std::string> broadcasts(frames.begin() + 2,
                                              frames.end() - 1);  // after diagnostic and sample
    if (first.empty()) first = broadcasts;
    EXPECT_EQ(broadcasts, first);
  }
  // A read from the other file's position would start inside a line.
  const std::regex whole_area(
      R"re(data: \{"area":"(Start|Area[0-9]+)","at":[0-9]+,"type":"area-entered"\}\n\n)re");
  std::size_t areas = 0;
  for (const auto& frame : first) {
    if (frame.find("area-entered") == std::string::npos) continue;
    ++areas;
    EXPECT_TRUE(std::regex_match(frame, whole_area)) << frame;
  }
  EXPECT_GT(areas, 0u);
  const auto runtime = state_->runtime.copy();
  const auto setting = state_->log_path.copy();
  // The poller has caught up with the last path handed over, and it has read no further than that
  // file's size.
  EXPECT_EQ(runtime.log_path_generation, setting.generation);
  EXPECT_LE(runtime.last_file_size, fs::file_size(*setting.path));
}

}  // namespace
}  // namespace qd
