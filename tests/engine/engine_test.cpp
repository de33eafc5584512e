#include "engine/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/start.h"
#include "support/quorin_server.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::kHeartbeatPath;
using test::QuorinServer;
using test::StubReply;

// An engine on a state made here (no stored files), with its listener's port.
struct Started {
  explicit Started(StateHandle state) {
    state->stream_token = std::string(43, 'T');
    auto listener = bind_stream_listener();
    EXPECT_TRUE(listener);
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    engine = std::make_unique<Engine>(std::move(*listener), std::move(state));
  }
  std::uint16_t port = 0;
  std::unique_ptr<Engine> engine;
};

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// Workers in their pauses and the accept loop in its wait end at the stop
// request; the accept loop closes the listener as it ends.
TEST(EngineStop, IdleWorkersEndAtOnce) {
  Started started(std::make_shared<DivedizizState>());
  ASSERT_TRUE(accepts_connections(started.port));
  EXPECT_TRUE(started.engine->stop(30s));
  EXPECT_FALSE(accepts_connections(started.port));
  EXPECT_TRUE(started.engine->stop(0ms));  // again: nothing left to wait for
}

// A heartbeat that the server holds cannot be cut short: the stop gives up at
// its bound and says so; the heartbeat thread ends once its request is
// answered, without another heartbeat. (One request at a time: two transfers
// at once, each with a descriptor table of its own, look like a race on the
// reused descriptor numbers to the thread sanitizer.)
TEST(EngineStop, ARequestInFlightHoldsTheStopOnlyForItsBound) {
  QuorinServer server;
  server.reply(kHeartbeatPath, StubReply::with_status(200));
  server.hold(kHeartbeatPath);
  auto state = std::make_shared<DivedizizState>();
  *state->registration.lock() = DivedizizRegistration{server.url(), "d", "t"};
  Started started(state);
  ASSERT_TRUE(server.wait_for_requests(1));

  const auto began = Clock::now();
  EXPECT_FALSE(started.engine->stop(300ms));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 10s);
  server.release(kHeartbeatPath);
  started.engine.reset();  // joins every worker
  EXPECT_EQ(server.requests_to(kHeartbeatPath).size(), 1u);
  EXPECT_EQ(*state->server_status.lock(), kStatusConnected);
}

}  // namespace
}  // namespace qd
