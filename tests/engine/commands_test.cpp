/*
 * Tests the engine's command calls: the status report, the checks on a chosen Client.txt path, how
 * that path is stored and reported, and what a poll does after it is set. The fixture gives each
 * test a temporary home, a state whose registration file lies in that home, and the not-paired
 * status text. `make_file` builds log files for `set_log_path` to accept or refuse, and `poll_log`
 * then reads them. Frames reach the tests through a queue joined to the state, and posts reach a
 * stub Quorin server.
 */
#include "engine/commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/poller.h"
#include "engine/subscribers.h"
#include "support/quorin_server.h"
#include "support/temp_home.h"
#include "test_util.h"

namespace qd {
namespace {

namespace fs = std::filesystem;

class Commands : public ::testing::Test {
 protected:
  Commands() {
    // The constructor body runs after `home_` is built, so `registration_path()` is taken with the
    // test's home in effect.
    state_.registration_file = registration_path();
    *state_.server_status.lock() = kStatusNotPaired;
  }

  // Makes `relative` (with its folders) under the test's home, with `bytes`.
  std::string make_file(const std::string& relative, const std::string& bytes = "") {
    const fs::path path = home_.root() / relative;
    fs::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of the
    // statement, so the file is complete before its path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  // Renders the status as JSON text, so tests compare every field and the key order in one string.
  std::string status() { return status_json(divediziz_status(state_)); }

  testing::TempHome home_;
  DivedizizState state_;
};

// Unpaired, the URL and log path are null; once a registration, a status text and a log path are
// set, all four keys come in the order serverUrl, paired, serverStatus, logPath.
TEST_F(Commands, StatusReportsOneMomentInKeyOrder) {
  EXPECT_EQ(status(),
            R"({"serverUrl":null,"paired":false,"serverStatus":"Not paired to a Quorin account",)"
            R"("logPath":null})");
  *state_.registration.lock() = DivedizizRegistration{"https://q.example/quorin", "d", "t"};
  *state_.server_status.lock() = "Paired; waiting to sync: Could not reach the Quorin server.";
  // The file must exist, because `set_log_path` refuses a path it cannot read.
  const std::string log = make_file("logs/Client.txt");
  ASSERT_TRUE(set_log_path(log, state_));
  EXPECT_EQ(status(),
            R"({"serverUrl":"https://q.example/quorin","paired":true,)"
            R"("serverStatus":"Paired; waiting to sync: Could not reach the Quorin server.",)"
            R"("logPath":")" +
                log + "\"}");
}

// The file name must be Client.txt in any ASCII case, so suffixes, a trailing space and a
// look-alike letter get the selection text; a right name that is a folder or absent gets the read
// text.
TEST_F(Commands, LogPathNameAndFileChecks) {
  make_file("ok/CLIENT.TXT");
  make_file("ok/client.TXT");
  make_file("bad/Client.txt.bak");
  make_file("bad/Client.log");
  make_file("bad/Client.txt ");
  make_file("bad/\u0421lient.txt");  // Cyrillic capital Es
  // A folder named Client.txt passes the name check but fails the read check.
  fs::create_directories(home_.root() / "folder/Client.txt");
  const std::string root = home_.root().string() + "/";
  const struct {
    std::string path;
    std::string text;  // empty: accepted
  } cases[] = {
      {root + "ok/CLIENT.TXT", ""},
      {root + "ok/client.TXT", ""},
      {root + "bad/Client.txt.bak", "Select Path of Exile Client.txt."},
      {root + "bad/Client.log", "Select Path of Exile Client.txt."},
      {root + "bad/Client.txt ", "Select Path of Exile Client.txt."},
      {root + "bad/\u0421lient.txt", "Select Path of Exile Client.txt."},
      {"", "Select Path of Exile Client.txt."},
      {root + "folder/Client.txt", "Client.txt could not be read."},
      {root + "missing/Client.txt", "Client.txt could not be read."},
  };
  // `state_` is shared across cases, so only accepted cases check the reported path; a refused
  // case must leave it alone.
  for (const auto& c : cases) {
    const Status result = set_log_path(c.path, state_);
    if (c.text.empty()) {
      EXPECT_TRUE(result) << c.path << ": " << result.error();
      // The reported path is the string as passed, case kept, for example `ok/client.TXT`.
      EXPECT_EQ(divediziz_status(state_).log_path, c.path);
    } else {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), c.text) << c.path;
    }
  }
}

TEST_F(Commands, LogPathIsStoredAndReportedAsPassed) {
  const std::string odd = make_file("a\"b\\c/Client.txt");
  ASSERT_TRUE(set_log_path(odd, state_));
  // The stored file holds a JSON string, so `a"b\c` is written as `a\"b\\c` inside quotes.
  const std::string escaped = home_.root().string() + "/a\\\"b\\\\c/Client.txt";
  EXPECT_EQ(testing::read_file(log_path_file()), "\"" + escaped + "\"");
  // Reading the file back undoes the escaping and gives the path exactly as made.
  EXPECT_EQ(read_log_path(log_path_file()), fs::path(odd));

  // Not normalised: doubled and dotted segments stay.
  const std::string unnormalised = home_.root().string() + "//a\"b\\c/./Client.txt";
  ASSERT_TRUE(set_log_path(unnormalised, state_));
  EXPECT_EQ(divediziz_status(state_).log_path, unnormalised);
  EXPECT_EQ(read_log_path(log_path_file()), fs::path(unnormalised));
}

TEST_F(Commands, AnUnwritableConfigurationFolderGivesTheSystemTextAlone) {
  const std::string first = make_file("logs/Client.txt");
  ASSERT_TRUE(set_log_path(first, state_));
  const std::string second = make_file("other/Client.txt");
  testing::write_file(home_.root() / "blocker", "x");
  // XDG_CONFIG_HOME now names a regular file, so the configuration folder cannot be made under it.
  home_.set_env("XDG_CONFIG_HOME", (home_.root() / "blocker").string());

  const Status result = set_log_path(second, state_);
  ASSERT_FALSE(result);
  // The OS message and its errno (20, not a directory) come through with nothing added.
  EXPECT_EQ(result.error(), "Not a directory (os error 20)");
  // A failed save keeps the earlier path in the state.
  EXPECT_EQ(divediziz_status(state_).log_path, first);
}

TEST_F(Commands, ANewPathIsReadFromItsFirstByte) {
  auto [sender, receiver] = make_frame_queue();
  join(state_, std::move(sender), 1);
  // Frames are taken with their clock value cleared, which is why the expected frame shows "at":0.
  auto drain = [&receiver = receiver] {
    return test::without_clock(test::queued_frames(receiver));
  };
  const std::string old_log = make_file("old/Client.txt",
                                        "Generating level 3 area x\nYou have entered Old Mill.\n"
                                        "Generating level 9 area y\n");
  ASSERT_TRUE(set_log_path(old_log, state_));
  poll_log(state_);
  // The last Generating line in the old file leaves level 9 pending.
  EXPECT_EQ(state_.runtime.lock()->pending_level, 9u);
  // Frames from the old file are discarded so the later count covers only the new file.
  drain();

  // The new file is longer than the old position; it is read from byte 0, the
  // pending level is gone, and the last area of the old file holds.
  const std::string new_log =
      make_file("new/Client.txt", std::string(200, '#') +
                                      "\nYou have entered Old Mill.\n"
                                      "You have entered Lioneye's Watch.\n");
  ASSERT_TRUE(set_log_path(new_log, state_));
  {
    auto runtime = state_.runtime.lock();
    EXPECT_EQ(runtime->last_file_size, 0u);
    EXPECT_EQ(runtime->pending_level, std::nullopt);
    EXPECT_EQ(runtime->last_area, "Old Mill");
    EXPECT_EQ(runtime->area_event_count, 1u);
  }
  poll_log(state_);
  const auto frames = drain();
  ASSERT_EQ(frames.size(), 3u);
  // Entering Old Mill again gives no area frame, since it matches the area kept from the old file,
  // so the first frame is the new area.
  EXPECT_EQ(frames[0],
            "data: {\"area\":\"Lioneye's Watch\",\"at\":0,\"type\":\"area-entered\"}\n\n");
  // After the poll the read position is the new file's full size.
  EXPECT_EQ(state_.runtime.lock()->last_file_size, fs::file_size(new_log));
}

// Paired, a poll posts its events and the log sample in one request and still
// broadcasts them; a rejected post changes nothing for the stream.
TEST_F(Commands, APairedPollPostsItsEventsAndSample) {
  test::QuorinServer server;
  server.reply_suffix(test::kEventsPath, test::StubReply::with_status(500));
  *state_.registration.lock() = DivedizizRegistration{server.url() + "/base", "d", "tok"};
  auto [sender, receiver] = make_frame_queue();
  join(state_, std::move(sender), 1);
  const std::string log =
      make_file("Client.txt", "[WINDOW] Lost focus\nplain line\n[INFO] : Hero has been slain.\n");
  ASSERT_TRUE(set_log_path(log, state_));
  poll_log(state_);
  // The post goes out through the publisher, so the test waits for it to finish before counting
  // requests.
  state_.publisher.wait_until_idle();

  // The events path follows the registration's base path, here `/base`.
  const auto posts = server.requests_to("/base/api/divediziz/devices/events");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].header("Authorization"), "Bearer tok");
  EXPECT_EQ(
      test::without_clock(posts[0].body),
      R"({"events":[{"at":0,"focused":false,"type":"game-focus"},)"
      R"({"at":0,"character":"Hero","type":"player-died"},)"
      R"({"at":0,"lines":["[WINDOW] Lost focus","plain line","[INFO] : Hero has been slain."],)"
      R"("type":"log-sample"}]})");
  const std::vector<std::string> frames = test::queued_frames(receiver);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_TRUE(frames[3].starts_with("event: diagnostic\n"));
}

}  // namespace
}  // namespace qd
