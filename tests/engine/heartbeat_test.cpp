#include "engine/heartbeat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "engine/commands.h"
#include "engine/server.h"
#include "engine/start.h"
#include "platform/protection.h"
#include "support/events_reference.h"
#include "support/keyring.h"
#include "support/quorin_server.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using test::kEventsPath;
using test::kHeartbeatPath;
using test::QuorinServer;
using test::StubReply;

constexpr char kSealedText[] =
    "Paired; waiting to sync: The stored device token could not be unlocked.";

void set_registration(DivedizizState& state, std::optional<DivedizizRegistration> registration) {
  *state.registration.lock() = std::move(registration);
}

TEST(HeartbeatCycle, NotPairedSendsNothingAndKeepsTheText) {
  QuorinServer server;
  DivedizizState state;
  *state.server_status.lock() = kStatusNotPaired;
  heartbeat_cycle(state);
  EXPECT_EQ(state.server_status.copy(), kStatusNotPaired);
  EXPECT_TRUE(server.requests().empty());
}

TEST(HeartbeatCycle, SetsTheStatusTextFromTheResult) {
  QuorinServer server;
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(test::refused_port());
  const struct {
    int status;  // 0: the connection is refused
    std::string text;
  } cases[] = {
      {200, "Connected to Quorin"},
      {204, "Connected to Quorin"},
      {304, "Connected to Quorin"},
      {401, "Paired; waiting to sync: Quorin rejected the companion registration."},
      {500, "Paired; waiting to sync: Quorin rejected the companion registration."},
      {0, "Paired; waiting to sync: Could not reach the Quorin server."},
  };
  for (const auto& c : cases) {
    DivedizizState state;
    *state.server_status.lock() = kStatusReconnecting;
    server.reply(kHeartbeatPath, StubReply::with_status(c.status));
    set_registration(state,
                     DivedizizRegistration{c.status == 0 ? refused_url : server.url(), "d", "t"});
    heartbeat_cycle(state);
    EXPECT_EQ(state.server_status.copy(), c.text) << c.status;
  }
}

// A pairing that replaces the registration while the heartbeat for the old one
// is in flight keeps its own text; the next cycle uses the new registration.
TEST(HeartbeatCycle, AResultForAReplacedRegistrationIsDropped) {
  QuorinServer server;
  server.reply(kHeartbeatPath, StubReply::with_status(401));
  auto state = std::make_shared<DivedizizState>();
  *state->server_status.lock() = kStatusReconnecting;
  set_registration(*state, DivedizizRegistration{server.url(), "old-device", "old-token"});

  server.hold(kHeartbeatPath);
  std::thread cycle([state] { heartbeat_cycle(*state); });
  ASSERT_TRUE(server.wait_for_requests(1));
  // While the request is in flight no lock is held: the pairing goes through at once.
  const std::string pairing_text = "Paired; waiting to sync: pairing's own text";
  set_registration(*state, DivedizizRegistration{server.url(), "new-device", "new-token"});
  *state->server_status.lock() = pairing_text;
  server.release(kHeartbeatPath);
  cycle.join();
  EXPECT_EQ(state->server_status.copy(), pairing_text);

  server.reply(kHeartbeatPath, StubReply::with_status(200));
  heartbeat_cycle(*state);
  EXPECT_EQ(state->server_status.copy(), kStatusConnected);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer old-token");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer new-token");
}

// Only a registration equal in all three fields counts as the one copied.
TEST(HeartbeatCycle, ComparesEveryFieldOfTheRegistration) {
  QuorinServer server;
  const DivedizizRegistration original{server.url(), "device", "token"};
  const DivedizizRegistration replacements[] = {
      {server.url() + "/", "device", "token"},
      {server.url(), "device2", "token"},
      {server.url(), "device", "token2"},
  };
  for (const auto& replacement : replacements) {
    auto state = std::make_shared<DivedizizState>();
    *state->server_status.lock() = "before";
    set_registration(*state, original);
    server.hold(kHeartbeatPath);
    server.reply(kHeartbeatPath, StubReply::with_status(200));
    const std::size_t before = server.requests().size();
    std::thread cycle([state] { heartbeat_cycle(*state); });
    ASSERT_TRUE(server.wait_for_requests(before + 1));
    set_registration(*state, replacement);
    server.release(kHeartbeatPath);
    cycle.join();
    EXPECT_EQ(state->server_status.copy(), "before")
        << replacement.server_url << replacement.device_id;
  }
}

// A stored token whose key is away when the program starts: no heartbeat and
// no event post goes out, in any form of the token, and the status says why;
// neither the status query nor anything sent shows the sealed text. The first
// cycle after the key is back sends the open token.
TEST(HeartbeatCycle, ASealedTokenIsNeverSentAndOpensOnceItsKeyIsBack) {
  testing::TempHome home;
  QuorinServer server;
  server.set_default(StubReply::with_status(200));
  ASSERT_TRUE(save_registration(registration_path(), {server.url(), "device", "secret"}));
  const std::filesystem::path keys = protection_key_file().parent_path();
  std::filesystem::rename(keys, keys.string() + ".away");

  const StateHandle state = build_state();
  const auto sealed = state->registration.copy().value();
  ASSERT_TRUE(sealed.sealed_token);
  heartbeat_cycle(*state);
  heartbeat_cycle(*state);
  EXPECT_EQ(state->server_status.copy(), kSealedText);
  EXPECT_EQ(publish_events(*test::events_body({R"({"type":"x"})"}), sealed).error(),
            "Could not publish companion events.");
  EXPECT_TRUE(server.requests().empty());
  const std::string status = status_json(divediziz_status(*state));
  EXPECT_NE(status.find(R"("paired":true)"), std::string::npos) << status;
  EXPECT_EQ(status.find(*sealed.sealed_token), std::string::npos) << status;

  std::filesystem::rename(keys.string() + ".away", keys);
  heartbeat_cycle(*state);
  EXPECT_EQ(state->server_status.copy(), kStatusConnected);
  EXPECT_EQ(state->registration.copy(), (DivedizizRegistration{server.url(), "device", "secret"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path(), kHeartbeatPath);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
  ASSERT_TRUE(publish_events(*test::events_body({R"({"type":"x"})"}), *state->registration.copy()));
  EXPECT_EQ(server.requests_to(kEventsPath).size(), 1u);
}

using KeyringHeartbeat = test::NeedsKeyring;

// The token was sealed under the Secret Service; the program starts before
// the keyring can be reached (as an autostart program may at login) and uses
// the token from the first heartbeat after the keyring is back.
TEST_F(KeyringHeartbeat, ATokenSealedInTheKeyringIsSentOnceTheKeyringAnswers) {
  testing::TempHome home(/*keep_bus=*/true);
  const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  QuorinServer server;
  server.set_default(StubReply::with_status(200));
  ASSERT_TRUE(save_registration(registration_path(), {server.url(), "device", "secret"}));

  home.set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  const StateHandle state = build_state();
  ASSERT_TRUE(state->registration.copy()->sealed_token);
  heartbeat_cycle(*state);
  EXPECT_EQ(state->server_status.copy(), kSealedText);
  EXPECT_TRUE(server.requests().empty());

  home.set_env("DBUS_SESSION_BUS_ADDRESS", bus);
  heartbeat_cycle(*state);
  EXPECT_EQ(state->server_status.copy(), kStatusConnected);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer secret");
  EXPECT_FALSE(std::filesystem::exists(protection_key_file()));  // it was the keyring's key
}

// The loop sends at once and after each pause; a stop ends the pause at once,
// however long it is.
TEST(HeartbeatLoop, RepeatsAfterEachPauseAndAStopEndsThePauseAtOnce) {
  using namespace std::chrono_literals;
  QuorinServer server;
  server.reply(kHeartbeatPath, StubReply::with_status(200));
  auto state = std::make_shared<DivedizizState>();
  set_registration(*state, DivedizizRegistration{server.url(), "d", "t"});
  {
    std::jthread loop([state](std::stop_token stop) { run_heartbeat(*state, 10ms, stop); });
    ASSERT_TRUE(server.wait_for_requests(3));
  }

  const std::size_t before = server.requests().size();
  std::stop_source stop;
  std::promise<void> done;
  auto ended = done.get_future();
  // Detached, so that a loop that missed the stop fails the test instead of hanging it.
  std::thread([state, token = stop.get_token(), done = std::move(done)]() mutable {
    run_heartbeat(*state, std::chrono::hours(1), token);
    done.set_value();
  }).detach();
  ASSERT_TRUE(server.wait_for_requests(before + 1));  // the first cycle comes at once
  stop.request_stop();
  EXPECT_EQ(ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(server.requests().size(), before + 1);
}

}  // namespace
}  // namespace qd
