/*
 * Tests how the engine starts: build_state with and without stored files, bind_stream_listener,
 * and start_pairing_service with its worker threads. StartTest points XDG_CONFIG_HOME at a fresh
 * scratch folder, so every stored path resolves under that folder and nothing from the machine's
 * own configuration is read. StartCleanUp uses a TempHome and plants aged temporaries beside the
 * stored files. A death test runs the service with no descriptor left for the listener and checks
 * the exit code and message.
 */
#include "engine/start.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>

#include "platform/atomic_file.h"
#include "platform/protection.h"
#include "support/scratch_dir.h"
#include "support/temp_home.h"

namespace qd {
namespace {

namespace fs = std::filesystem;

// Points the configuration folder at an empty temporary folder.
class StartTest : public ::testing::Test {
 protected:
  // The last argument 1 overwrites any value the environment already holds, so registration_file
  // resolves under dir_ / "quorin-companion".
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  test::ScratchDir dir_{"qd-start"};
};

// Accepts only ASCII letters, digits, '-' and '_'. The cast keeps std::isalnum defined for bytes
// above 127.
bool url_safe(const std::string& token) {
  for (char c : token) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

TEST_F(StartTest, StateWithoutStoredFiles) {
  // Taken before build_state, so started_at must lie between this and a later reading.
  const unsigned __int128 before = now_millis();
  const StateHandle state = build_state();
  EXPECT_EQ(state->stream_token.size(), 43u);
  EXPECT_TRUE(url_safe(state->stream_token));
  EXPECT_EQ(state->registration_file, dir_ / "quorin-companion" / "registration.json");
  EXPECT_FALSE(state->registration.lock()->has_value());
  EXPECT_EQ(*state->server_status.lock(), kStatusNotPaired);
  EXPECT_FALSE(state->log_path.lock()->path);
  const auto runtime = state->runtime.copy();
  EXPECT_GE(runtime.started_at, before);
  EXPECT_LE(runtime.started_at, now_millis());
  EXPECT_EQ(runtime.last_file_size, 0u);
  EXPECT_EQ(state->next_client_id.load(), 1u);
  // Every build draws a new token, so two states never share one.
  EXPECT_NE(build_state()->stream_token, state->stream_token);
}

// Temporary files that killed stores left beside the stored files are gone
// after the start, and the stored registration reads as before.
TEST(StartCleanUp, RemovesStaleTemporariesOfTheStoredFiles) {
  testing::TempHome home;
  const DivedizizRegistration stored{"https://q.example", "d", "t"};
  // Stored first, so the read after the clean-up shows that the real file survived beside its
  // removed temporaries.
  ASSERT_TRUE(save_registration(registration_path(), stored));
  // Each name is a dot, the stored file's name, ".tmp-" and twelve characters, placed in the same
  // folder as the file it belongs to.
  const fs::path left[] = {
      registration_path().replace_filename(".registration.json.tmp-0123456789ab"),
      log_path_file().replace_filename(".log-path.json.tmp-0123456789ab"),
      protection_key_file().replace_filename(".token.key.tmp-0123456789ab"),
  };
  for (const auto& file : left) {
    testing::write_file(file, "left behind");
    // Twice kStaleTemporaryAge old, so each file is past the age at which the start removes it.
    testing::set_written_ago(file, 2 * kStaleTemporaryAge);
  }
  const StateHandle state = build_state();
  for (const auto& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_EQ(state->registration.copy(), stored);
}

// Each call binds the wildcard address to a port the system picks, so two listeners get two
// different nonzero ports.
TEST_F(StartTest, ListenersOnAllInterfacesAtDifferentPorts) {
  auto first = bind_stream_listener();
  auto second = bind_stream_listener();
  ASSERT_TRUE(first && second);
  sockaddr_in a{}, b{};
  socklen_t size = sizeof a;
  ::getsockname(first->get(), reinterpret_cast<sockaddr*>(&a), &size);
  // getsockname writes the used length into size, so it is reset before the second call.
  size = sizeof b;
  ::getsockname(second->get(), reinterpret_cast<sockaddr*>(&b), &size);
  EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_NE(a.sin_port, 0);
  EXPECT_NE(a.sin_port, b.sin_port);
}

TEST_F(StartTest, StartReturnsTheEngineWithItsWorkersRunning) {
  Engine engine = start_pairing_service();
  const StateHandle& state = engine.state();
  EXPECT_EQ(state->stream_token.size(), 43u);
  EXPECT_EQ(*state->server_status.lock(), kStatusNotPaired);
  // The three workers hold a handle each, beside the engine's.
  EXPECT_EQ(state.use_count(), 4);
  // stop returns true when the workers end within the 30 second limit.
  EXPECT_TRUE(engine.stop(std::chrono::seconds(30)));
}

// Leaves no descriptor for the listener, then starts.
void start_without_descriptors() {
  const int lowest = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor
  ::close(lowest);
  rlimit limit{};
  // A descriptor must be below the soft limit, so a limit equal to the lowest free number allows
  // no new one. For example, with 0 to 2 open, the lowest is 3 and a limit of 3 stops the
  // listener's socket from opening.
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(lowest);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  start_pairing_service();
}

TEST(StartDeathTest, ListenerThatCannotBeBoundEndsWith101) {
  // The threadsafe style re-executes the test program for the death test, so the lowered limit and
  // the exit happen only in that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchored pattern requires the whole output to be this one line, and the exit code to be
  // 101.
  EXPECT_EXIT(start_without_descriptors(), ::testing::ExitedWithCode(101),
              "^bind local pairing service: Too many open files \\(os error 24\\)\n$");
}

}  // namespace
}  // namespace qd
