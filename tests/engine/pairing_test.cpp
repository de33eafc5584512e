/*
 * Tests pairing with a Quorin server through `claim_pairing`: how the typed server address and
 * code are checked and put in a standard form, how the claim reply is read, what is stored, and
 * the first heartbeat sent after a pairing. The fixture gives each test a temporary home, a state
 * whose registration file is in that home, and a stub server whose claim and heartbeat paths
 * answer 200 with a fixed identity. Later tests change those replies per case and check the error
 * texts, the stored registration and the requests the stub received. The last tests run
 * `heartbeat_cycle` beside pairing to show which registration a heartbeat result applies to.
 */
#include "engine/pairing.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine/heartbeat.h"
#include "support/quorin_server.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using test::kClaimPath;
using test::kHeartbeatPath;
using test::QuorinServer;
using test::StubReply;

// Ten characters, none from the refused set I, O, 0 and 1.
constexpr char kCode[] = "ABCDEFGHJK";
constexpr char kAddressText[] = "Enter a valid Quorin server address.";
constexpr char kSchemeText[] =
    "Use an https:// Quorin server address (http:// is only allowed for localhost).";
constexpr char kFormText[] =
    "Use a Quorin server address without credentials, query parameters, or fragments.";
constexpr char kCodeText[] = "Enter the 10-character pairing code from Quorin Settings.";
constexpr char kInvalidText[] = "Quorin returned an invalid pairing response.";

class ClaimPairing : public ::testing::Test {
 protected:
  ClaimPairing() {
    state_.registration_file = registration_path();
    *state_.server_status.lock() = kStatusNotPaired;
    // A suffix rule answers the claim under any base path, such as `/quorin`.
    server_.reply_suffix(kClaimPath,
                         StubReply::with_status(200, R"({"deviceId":"dev-1","token":"tok-1"})"));
    server_.reply_suffix(kHeartbeatPath, StubReply::with_status(200));
  }

  std::string port() const { return std::to_string(server_.port()); }
  Status claim(const std::string& url, const std::string& code = kCode) {
    return claim_pairing(url, code, state_);
  }
  std::optional<DivedizizRegistration> registration() { return state_.registration.copy(); }

  testing::TempHome home_;
  QuorinServer server_;
  DivedizizState state_;
};

// The address loses its surrounding white space and trailing slashes; the code loses its white
// space and is upper-cased.
TEST_F(ClaimPairing, PairsStoresAndSendsTheFirstHeartbeat) {
  ASSERT_TRUE(claim(" \t http://127.0.0.1:" + port() + "/quorin/// \n", "  abcdefghjk "));
  const DivedizizRegistration expected{"http://127.0.0.1:" + port() + "/quorin", "dev-1", "tok-1"};
  EXPECT_EQ(registration(), expected);
  EXPECT_EQ(read_registration(state_.registration_file), expected);
  // A successful pairing sends one heartbeat at once, so the status is already Connected.
  EXPECT_EQ(state_.server_status.copy(), kStatusConnected);

  const auto claims = server_.requests_to("/quorin" + std::string(kClaimPath));
  ASSERT_EQ(claims.size(), 1u);
  EXPECT_EQ(claims[0].body, R"({"name":"Quorin Divediziz","pairingCode":"ABCDEFGHJK"})");
  EXPECT_EQ(claims[0].header("Content-Type"), "application/json");
  // The claim goes out without a bearer token; the heartbeat uses the newly received one.
  EXPECT_EQ(claims[0].header("Authorization"), std::nullopt);
  const auto beats = server_.requests_to("/quorin" + std::string(kHeartbeatPath));
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_EQ(beats[0].header("Authorization"), "Bearer tok-1");
}

TEST_F(ClaimPairing, ServerAddressRules) {
  const std::string refused = std::to_string(test::refused_port());
  const std::string here = "127.0.0.1:" + port();
  const std::string path_500 = "http://" + here + "/" + std::string(500 - 8 - here.size(), 'q');
  const struct {
    std::string address;
    std::string stored_or_text;  // the stored serverUrl, or the error text
  } cases[] = {
      {"", kAddressText},
      {" \u3000 ", kAddressText},
      {"////", kAddressText},
      {path_500 + "///", path_500},
      {path_500 + "q", kAddressText},
      {"quorin.example.com", kAddressText},
      {"localhost:" + port(), kSchemeText},
      {"HTTP://LOCALHOST:" + port() + "/Base/", "http://localhost:" + port() + "/Base"},
      {"http://127.1:" + port(), "http://" + here},
      {"http://0x7f.0.0.1:" + port() + "/", "http://" + here},
      {"http://127.0.0.2:" + port(), kSchemeText},
      {"http://192.168.1.20", kSchemeText},
      {"http://quorin.example.com", kSchemeText},
      {"ftp://127.0.0.1", kSchemeText},
      {"http://user@" + here, kFormText},
      {"http://:secret@" + here, kFormText},
      {"http://@" + here, "http://" + here},
      {"http://" + here + "/?", kFormText},
      {"http://" + here + "#", kFormText},
      {"http://" + here + "/?a=b", kFormText},
      {"https://", kAddressText},
  };
  for (const auto& c : cases) {
    *state_.registration.lock() = std::nullopt;
    const Status result = claim(c.address);
    // An expected value starting with "http" is the stored URL; anything else is the error text.
    if (c.stored_or_text.starts_with("http")) {
      ASSERT_TRUE(result) << c.address << ": " << result.error();
      EXPECT_EQ(registration()->server_url, c.stored_or_text) << c.address;
    } else {
      ASSERT_FALSE(result) << c.address;
      EXPECT_EQ(result.error(), c.stored_or_text) << c.address;
    }
  }
  // Passes the checks, so only the connection fails: https with any host, the
  // IPv6 loopback in its long form, a default port.
  for (const std::string& address :
       std::vector<std::string>{"HTTPS://127.0.0.9:" + refused, "http://[0:0::1]:" + refused,
                                "https://localhost:443x"}) {
    const Status result = claim(address);
    ASSERT_FALSE(result) << address;
    // A port with a trailing letter fails as an address, not as a connection.
    if (address.ends_with("x")) {
      EXPECT_EQ(result.error(), kAddressText);
    } else {
      EXPECT_TRUE(result.error().starts_with("Could not reach the Quorin server: "))
          << result.error();
    }
  }
  // The address is checked before the code.
  EXPECT_EQ(claim("nope", "x").error(), kAddressText);
}

// Codes are trimmed and upper-cased by full Unicode rules, which can lengthen them: ß plus eight
// letters is nine typed characters but ten once it becomes SS.
TEST_F(ClaimPairing, PairingCodeRules) {
  const struct {
    std::string typed;
    std::string sent;  // empty: refused with the code text
  } cases[] = {
      {" abcdefghjk\t", "ABCDEFGHJK"},
      {"23456789ab", "23456789AB"},
      {"\u00DF"
       "ABCDEFGH",
       "SSABCDEFGH"},
      {"\uFB00"
       "ABCDEFGH",
       "FFABCDEFGH"},
      {"\u017F"
       "ABCDEFGHJ",
       "SABCDEFGHJ"},
      {"ABCDEFGHIJ", ""},
      {"ABCDEFGHJO", ""},
      {"ABCDEFGHJ0", ""},
      {"ABCDEFGHJ1", ""},
      {"ABCDEFGHJ", ""},
      {"ABCDEFGHJKL", ""},
      {"ABCDE GHJK", ""},
      {"\u0391BCDEFGHJK", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The claim count is taken first, so a refused code can be shown to send no request.
    const std::size_t before = server_.requests_to(kClaimPath).size();
    const Status result = claim("http://127.0.0.1:" + port(), c.typed);
    if (c.sent.empty()) {
      ASSERT_FALSE(result) << c.typed;
      EXPECT_EQ(result.error(), kCodeText) << c.typed;
      EXPECT_EQ(server_.requests_to(kClaimPath).size(), before) << c.typed;
    } else {
      ASSERT_TRUE(result) << c.typed << ": " << result.error();
      EXPECT_EQ(server_.requests_to(kClaimPath).back().body,
                R"({"name":"Quorin Divediziz","pairingCode":")" + c.sent + "\"}");
    }
  }
}

TEST_F(ClaimPairing, ReplyStatusAndBodyRules) {
  // The padding makes the body over 1 MiB (1 << 20 x's), and such a body is refused as invalid.
  const std::string big_body =
      R"({"deviceId":"d","token":"t","pad":")" + std::string(std::size_t{1} << 20, 'x') + "\"}";
  const struct {
    int status;
    std::string body;
    std::string text;  // empty: pairs
  } cases[] = {
      {201, R"({"token":"t2","deviceId":"d2","extra":[1,{"a":null}]})", ""},
      {200, R"(["d3","t3"])", ""},
      {200, R"({"deviceId":"d","token":"t","y":1e999})", ""},
      {200, R"({"deviceId":"d4 ","token":"t4"})", ""},
      {200, "<html><body>Quorin</body></html>", kInvalidText},
      {200, "", kInvalidText},
      {200, R"({"deviceId":"d"})", kInvalidText},
      {200, R"({"deviceId":"d","token":5})", kInvalidText},
      {200, R"({"deviceId":"d","token":null})", kInvalidText},
      {200, R"({"deviceId":"d","deviceId":"e","token":"t"})", kInvalidText},
      {200, R"(["d","t","x"])", kInvalidText},
      {200, R"({"deviceId":"d","token":"t"} x)", kInvalidText},
      {200, big_body, kInvalidText},
      {200, R"({"deviceId":"   ","token":"t"})", "Quorin returned an incomplete pairing response."},
      {200, R"({"deviceId":"d","token":"\t"})", "Quorin returned an incomplete pairing response."},
      {400, "", "The pairing code is invalid or expired."},
      {401, "", "Quorin rejected the pairing request. Deploy the current Quorin server first."},
      {403, "", "Quorin rejected the pairing request. Deploy the current Quorin server first."},
      {404, "",
       "Quorin did not find the pairing endpoint. Include the deployment base path, for example "
       "/quorin."},
      {402, "", "Quorin could not accept the pairing request (HTTP 402)."},
      {500, "", "Quorin could not accept the pairing request (HTTP 500)."},
      {503, "", "Quorin could not accept the pairing request (HTTP 503)."},
  };
  for (const auto& c : cases) {
    *state_.registration.lock() = std::nullopt;
    // Both the fixture's suffix rule and an exact rule are replaced, so no earlier reply answers
    // this case.
    server_.reply_suffix(kClaimPath, StubReply::with_status(c.status, c.body));
    server_.reply(kClaimPath, StubReply::with_status(c.status, c.body));
    const Status result = claim("http://127.0.0.1:" + port());
    if (c.text.empty()) {
      ASSERT_TRUE(result) << c.body << ": " << result.error();
      ASSERT_TRUE(registration().has_value());
    } else {
      ASSERT_FALSE(result) << c.status << " " << c.body.substr(0, 60);
      EXPECT_EQ(result.error(), c.text) << c.status << " " << c.body.substr(0, 60);
      // A refused reply stores no registration.
      EXPECT_FALSE(registration().has_value());
    }
  }
  // White space in the identity is kept as received.
  server_.reply(kClaimPath, StubReply::with_status(200, R"({"deviceId":"d4 ","token":" t4"})"));
  ASSERT_TRUE(claim("http://127.0.0.1:" + port()));
  EXPECT_EQ(registration()->device_id, "d4 ");
  // The file keeps the token's leading space too.
  EXPECT_EQ(read_registration(state_.registration_file)->token, " t4");
}

TEST_F(ClaimPairing, ASaveFailureChangesNothing) {
  const DivedizizRegistration old{"https://old.example", "old", "old-token"};
  *state_.registration.lock() = old;
  *state_.server_status.lock() = kStatusConnected;
  // A file where the folder should be: the folder cannot be made.
  const auto blocker = home_.root() / "blocker";
  testing::write_file(blocker, "x");
  // The registration folder would sit under a regular file, so it cannot be made.
  state_.registration_file = blocker / "quorin-companion" / "registration.json";

  const Status result = claim("http://127.0.0.1:" + port());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  // The old registration and status stay, and no heartbeat is sent.
  EXPECT_EQ(registration(), old);
  EXPECT_EQ(state_.server_status.copy(), kStatusConnected);
  EXPECT_TRUE(server_.requests_to(kHeartbeatPath).empty());
}

TEST_F(ClaimPairing, AFailedFirstHeartbeatStillPairs) {
  server_.reply(kHeartbeatPath, StubReply::with_status(401));
  // A 401 heartbeat after the claim does not undo the pairing; only the status text shows it.
  ASSERT_TRUE(claim("http://localhost:" + port()));
  EXPECT_TRUE(registration().has_value());
  EXPECT_EQ(state_.server_status.copy(),
            "Paired; waiting to sync: Quorin rejected the companion registration.");
}

TEST_F(ClaimPairing, RepairingMovesTheHeartbeatToTheNewServer) {
  QuorinServer second;
  second.reply_suffix(kClaimPath,
                      StubReply::with_status(200, R"({"deviceId":"dev-2","token":"tok-2"})"));
  second.reply_suffix(kHeartbeatPath, StubReply::with_status(200));
  ASSERT_TRUE(claim("http://127.0.0.1:" + port()));
  ASSERT_TRUE(claim("http://127.0.0.1:" + std::to_string(second.port())));
  EXPECT_EQ(read_registration(state_.registration_file)->token, "tok-2");

  const std::size_t first_beats = server_.requests_to(kHeartbeatPath).size();
  heartbeat_cycle(state_);
  // After pairing again, the old server gets no further heartbeats.
  EXPECT_EQ(server_.requests_to(kHeartbeatPath).size(), first_beats);
  const auto beats = second.requests_to(kHeartbeatPath);
  // Two beats: the one sent by the second claim, then the one from this cycle.
  ASSERT_EQ(beats.size(), 2u);
  EXPECT_EQ(beats.back().header("Authorization"), "Bearer tok-2");
}

// A heartbeat in flight for the replaced registration leaves the pairing's text.
TEST_F(ClaimPairing, AHeartbeatInFlightForTheOldRegistrationKeepsThePairingsText) {
  QuorinServer old_server;
  old_server.reply(kHeartbeatPath, StubReply::with_status(500));
  old_server.hold(kHeartbeatPath);
  *state_.registration.lock() = DivedizizRegistration{old_server.url(), "old", "old"};
  // Captures `state_` by reference; the thread is joined before the fixture is destroyed.
  std::thread cycle([&] { heartbeat_cycle(state_); });
  ASSERT_TRUE(old_server.wait_for_requests(1));

  ASSERT_TRUE(claim("http://127.0.0.1:" + port()));
  old_server.release(kHeartbeatPath);
  cycle.join();
  // The old registration's 500 arrives after the new pairing and is dropped, so the new pairing's
  // Connected text stays.
  EXPECT_EQ(state_.server_status.copy(), kStatusConnected);
}

}  // namespace
}  // namespace qd
