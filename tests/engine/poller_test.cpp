/*
 * These tests check that poll_log reads what the log file handed over with hand_over_log_path has
 * gained since the last poll, parses it and broadcasts frames to a subscriber joined through a
 * frame queue. The frames come in a fixed order: event frames first, then a log-sample frame of
 * the recent lines when bytes were read, then a diagnostic frame of the runtime. The tests cover
 * growth, truncation, replacement, deletion and read errors, cutting of long lines, invalid and
 * unfinished UTF-8, and reads in pieces or chunks on several threads. The first-read test builds
 * its expected frames and posted body from the parser run line by line, against a stub server.
 */
#include "engine/poller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "engine/parser.h"
#include "engine/server.h"
#include "engine/subscribers.h"
#include "platform/utf8.h"
#include "support/events_reference.h"
#include "support/quorin_server.h"
#include "support/scratch_dir.h"
#include "test_util.h"

namespace qd {
namespace {

namespace fs = std::filesystem;
using test::without_clock;

class PollerTest : public ::testing::Test {
 protected:
  // The receiver collects every frame that poll_log broadcasts to the joined sender.
  void SetUp() override {
    path_ = dir_ / "Client.txt";
    auto [sender, receiver] = make_frame_queue();
    receiver_ = std::move(receiver);
    join(state_, std::move(sender), 1);
  }

  // Binary mode writes CR and invalid bytes unchanged; the default mode replaces the file, and
  // append adds to it.
  void write(const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
    std::ofstream out(path_, std::ios::binary | std::ios::out | mode);
    out << bytes;
  }
  void append(const std::string& bytes) { write(bytes, std::ios::app); }
  // Handing over the path resets the read position and the pending level, as
  // HandOverResetsPositionAndPendingLevelOnly shows.
  void set_path() { hand_over_log_path(state_, path_); }

  // Frames broadcast since the last call.
  std::vector<std::string> frames() { return test::queued_frames(receiver_); }
  std::vector<std::string> poll(const PollTuning& tuning = {}) {
    poll_log(state_, tuning);
    return frames();
  }
  // A copy taken under the lock, so assertions never hold it.
  DivedizizRuntime runtime() { return state_.runtime.copy(); }

  test::ScratchDir dir_{"qd-poller"};
  fs::path path_;
  DivedizizState state_;
  FrameReceiver receiver_;
};

// Diagnostics are named events, so their frame starts with an "event:" line before the data.
bool is_diagnostic(const std::string& frame) {
  return frame.starts_with("event: diagnostic\ndata: {");
}
// Samples are plain data frames whose JSON ends with the log-sample type.
bool is_sample(const std::string& frame) {
  return frame.starts_with("data: {\"at\":") &&
         frame.find("\"type\":\"log-sample\"}") != std::string::npos;
}

// Without a path, a poll broadcasts nothing and leaves the previous error in place.
TEST_F(PollerTest, NoPathDoesNothing) {
  state_.runtime.lock()->last_error = "earlier";
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(runtime().last_error, "earlier");
}

// The first read gives a sample and a diagnostic. Later polls of an unchanged file give only the
// diagnostic, which shows runtime fields such as startedAt, and a size of 4 for "one\n".
TEST_F(PollerTest, UnchangedFileSendsOneDiagnosticPerPoll) {
  write("one\n");
  set_path();
  ASSERT_EQ(poll().size(), 2u);  // sample + diagnostic of the first read
  state_.runtime.lock()->started_at = 7;
  for (int i = 0; i < 3; ++i) {
    const auto got = poll();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(without_clock(got[0]),
              "event: diagnostic\ndata: {\"areaEventCount\":0,\"lastArea\":null,\"lastError\":null,"
              "\"lastFileSize\":4,\"lastLogChangeAt\":null,\"lastPollAt\":0,\"startedAt\":7}\n\n");
  }
}

// Of these 11 bytes, the CRLF ends are removed, the empty line is dropped, and the final "xyz\r"
// without '\n' is kept whole with its '\r' and counted as read. The new lines go after the
// existing "old".
TEST_F(PollerTest, ThreeLinesWithCarriageReturns) {
  write("");
  set_path();
  poll();
  state_.runtime.lock()->recent_lines = {"old"};
  append("abc\r\n\r\nxyz\r");
  const auto got = poll();
  EXPECT_EQ(runtime().recent_lines, (std::deque<std::string>{"old", "abc", "xyz\r"}));
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(without_clock(got[0]),
            "data: {\"at\":0,\"lines\":[\"old\",\"abc\",\"xyz\\r\"],\"type\":\"log-sample\"}\n\n");
  EXPECT_TRUE(is_diagnostic(got[1]));
  EXPECT_NE(got[1].find("\"lastFileSize\":11,"), std::string::npos);
}

// The line is 4 + 984 + 16 = 1004 characters. The recent line is cut to 800, but the death event
// still carries the whole 984-character name. The three frames are the death, the sample and the
// diagnostic.
TEST_F(PollerTest, LongLineCutTo800CharactersParserSeesAll) {
  const std::string name(984, 'h');
  const std::string line = "] : " + name + " has been slain.";  // 1,004 characters
  write(line + "\n");
  set_path();
  const auto got = poll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\"character\":\"" + name + "\""), std::string::npos);
  EXPECT_EQ(runtime().recent_lines.back(), line.substr(0, 800));
}

// 900 two-byte characters cut at 800 characters leave 1600 bytes, not 800.
TEST_F(PollerTest, CutCountsCharactersNotBytes) {
  std::string line;
  for (int i = 0; i < 900; ++i) line += "\xC3\xA9";  // é
  write(line + "\n");
  set_path();
  poll();
  EXPECT_EQ(runtime().recent_lines.back().size(), 1600u);
}

TEST_F(PollerTest, KeepsNewestTwentyLines) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += "line " + std::to_string(i) + "\n";
  write(text);
  set_path();
  poll();
  const auto lines = runtime().recent_lines;
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines.front(), "line 6");
  EXPECT_EQ(lines.back(), "line 25");
}

// Events keep the order of their lines. The diagnostic then shows the count and the last area
// after those events.
TEST_F(PollerTest, FramesInOrderEventsSampleDiagnostic) {
  write("[WINDOW] Lost focus\nYou have entered A.\nplain\n");
  set_path();
  const auto got = poll();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find("game-focus"), std::string::npos);
  EXPECT_NE(got[1].find("area-entered"), std::string::npos);
  EXPECT_TRUE(is_sample(got[2]));
  EXPECT_TRUE(is_diagnostic(got[3]));
  EXPECT_NE(got[3].find("\"areaEventCount\":1,\"lastArea\":\"A\""), std::string::npos);
}

// A file smaller than the read position is read again from its start. When empty, it gives only a
// diagnostic showing size 0, and the appended area then comes out as a new event.
TEST_F(PollerTest, TruncatedToZeroThenAppended) {
  write("first line\n");
  set_path();
  poll();
  write("");
  const auto got = poll();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find("\"lastFileSize\":0,"), std::string::npos);
  append("You have entered B.\n");
  const auto after = poll();
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[0].find("\"area\":\"B\""), std::string::npos);
}

// The new file is 20 bytes, fewer than the 101 already read, so it is read from byte 0 and the
// area C event is not missed.
TEST_F(PollerTest, ReplacedByShorterFileIsReadWhole) {
  write(std::string(100, 'x') + "\n");
  set_path();
  poll();
  fs::remove(path_);
  write("You have entered C.\n");
  const auto got = poll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\"area\":\"C\""), std::string::npos);
  EXPECT_EQ(runtime().last_file_size, 20u);
}

// While the file is missing, polls broadcast nothing and record the OS message. When the file
// comes back, its 5 bytes are fewer than the 51 read before, so it is read whole, and the next
// diagnostic still shows the earlier error.
TEST_F(PollerTest, DeletedFileRecordsErrorUntilItComesBack) {
  write(std::string(50, 'x') + "\n");
  set_path();
  poll();
  fs::remove(path_);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(poll().empty());
    EXPECT_EQ(runtime().last_error, "No such file or directory (os error 2)");
  }
  write("back\n");
  const auto got = poll();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(runtime().recent_lines.back(), "back");
  EXPECT_NE(got[1].find("\"lastError\":\"No such file or directory (os error 2)\""),
            std::string::npos);
}

TEST_F(PollerTest, UnreadableFileRecordsError) {
  // Permissions do not stop the superuser, so the error could not happen there.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write("x\n");
  fs::permissions(path_, fs::perms::none);
  set_path();
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(runtime().last_error, "Permission denied (os error 13)");
}

TEST_F(PollerTest, DirectoryInsteadOfFileRecordsError) {
  fs::create_directories(dir_ / "dir");
  hand_over_log_path(state_, dir_ / "dir");
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(runtime().last_error, "Is a directory (os error 21)");
}

// A log with CRLF lines, a long line, events and a final unfinished line.
std::string mixed_log() {
  std::string text;
  std::mt19937 random(5);
  for (int i = 0; i < 400; ++i) {
    switch (random() % 6) {
      case 0:
        text += "Generating level " + std::to_string(random() % 90) + " area \"x\"\r\n";
        break;
      case 1:
        text += "You have entered Area" + std::to_string(random() % 5) + ".\n";
        break;
      case 2:
        text += "[WINDOW] Gained focus\r\n";
        break;
      case 3:
        text += std::string(random() % 3000, 'q') + "\n";
        break;
      case 4:
        text += "\r\n";
        break;
      default:
        text += "] : P" + std::to_string(i) + " has been slain.\n";
        break;
    }
  }
  // The last line has no '\n' and ends in '\r', so each read size must treat an unterminated tail
  // the same way.
  return text + "tail without newline\r";
}

// A fresh state reads the same file in 16-, 100- and 4096-byte pieces; frames, recent lines, size
// and count must equal those of one read.
TEST_F(PollerTest, SmallPiecesGiveTheSameResultAsOneRead) {
  const std::string text = mixed_log();
  write(text);
  set_path();
  const auto whole = without_clock(poll());
  const auto whole_runtime = runtime();

  for (std::size_t size : {16u, 100u, 4096u}) {
    DivedizizState other;
    auto [sender, receiver] = make_frame_queue();
    join(other, std::move(sender), 1);
    hand_over_log_path(other, path_);
    poll_log(other, PollTuning{size});
    EXPECT_EQ(without_clock(test::queued_frames(receiver)), whole) << size;
    const auto r = other.runtime.copy();
    EXPECT_EQ(r.recent_lines, whole_runtime.recent_lines) << size;
    EXPECT_EQ(r.last_file_size, text.size());
    EXPECT_EQ(r.area_event_count, whole_runtime.area_event_count);
  }
}

// 200 focus lines read in 64-byte pieces give 200 events in line order, then one sample and one
// diagnostic for the whole poll.
TEST_F(PollerTest, FramesOfEachPieceGoOutInOrder) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "[WINDOW] Lost focus " + std::to_string(i) + "\n";
  write(text);
  set_path();
  const auto got = poll(PollTuning{64});  // a piece every few lines
  ASSERT_EQ(got.size(), 202u);
  for (int i = 0; i < 200; ++i) EXPECT_NE(got[i].find("game-focus"), std::string::npos);
  EXPECT_TRUE(is_sample(got[200]));
  EXPECT_TRUE(is_diagnostic(got[201]));
}

// Each invalid sequence becomes one replacement sequence, so "\xFF\xC3" gives two, while the size
// stays the raw count: 12 + 22 + 5 = 39 bytes.
TEST_F(PollerTest, InvalidBytesReplacedWithoutDisturbingLaterLines) {
  write("bad \xFF\xC3 here\nYou have entered D\xE2\x82.\nfine\n");
  set_path();
  const auto got = poll();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[0].find("\"area\":\"D\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_EQ(runtime().recent_lines,
            (std::deque<std::string>{"bad \xEF\xBF\xBD\xEF\xBF\xBD here",
                                     "You have entered D\xEF\xBF\xBD.", "fine"}));
  EXPECT_EQ(runtime().last_file_size, 39u);
}

// A trailing unfinished character is not consumed: only "ab" counts as read (size 2). Once the
// next bytes complete it, the poll reads from byte 2 and the size becomes 4 + 3 = 7.
TEST_F(PollerTest, UnfinishedCharacterWaitsForTheNextPoll) {
  write("ab\xE2\x82");
  set_path();
  poll();
  EXPECT_EQ(runtime().last_file_size, 2u);
  EXPECT_EQ(runtime().recent_lines.back(), "ab");
  append("\xAC!\n");
  poll();
  EXPECT_EQ(runtime().recent_lines.back(), "\xE2\x82\xAC!");
  EXPECT_EQ(runtime().last_file_size, 7u);
}

// After whole lines, an unfinished character alone at the end waits too, also
// when the lines were read on several threads.
TEST_F(PollerTest, UnfinishedCharacterAfterLinesWaits) {
  // The default read, and chunks of 2 bytes on 4 threads, must both stop before the unfinished
  // bytes, leaving size 2 for "x\n".
  for (const PollTuning& tuning : {PollTuning{}, PollTuning{1 << 20, 0, 2, 4}}) {
    DivedizizState state;
    auto [sender, receiver] = make_frame_queue();
    join(state, std::move(sender), 1);
    write("x\n\xE2\x82");
    hand_over_log_path(state, path_);
    poll_log(state, tuning);
    EXPECT_EQ(state.runtime.lock()->last_file_size, 2u);
    append("\xAC\n");
    poll_log(state, tuning);
    EXPECT_EQ(state.runtime.lock()->recent_lines.back(), "\xE2\x82\xAC");
  }
}

// When a poll's new bytes are only an unfinished character, it is replaced and counted as read (3
// + 2 = 5 bytes), so later polls see no change.
TEST_F(PollerTest, UnfinishedCharacterAloneIsReplaced) {
  write("ab\n");
  set_path();
  poll();
  append("\xF0\x9F");
  poll();
  EXPECT_EQ(runtime().recent_lines.back(), "\xEF\xBF\xBD");
  EXPECT_EQ(runtime().last_file_size, 5u);
  EXPECT_EQ(poll().size(), 1u);  // unchanged from now on
}

// 1 MiB of random bytes, then a 3 MiB line read in 4096-byte pieces. The area event is third from
// last, before the sample and the diagnostic, and the size adds 3 MiB + 1 + 20 bytes.
TEST_F(PollerTest, BinaryGarbageAndHugeLinesKeepThePollerRunning) {
  std::string garbage(1 << 20, '\0');
  std::mt19937 random(9);
  for (auto& c : garbage) c = static_cast<char>(random());
  write(garbage);
  set_path();
  EXPECT_GE(poll().size(), 2u);
  append(std::string(3 << 20, 'm') + "\n" + "You have entered E.\n");
  const auto got = poll(PollTuning{4096});
  ASSERT_GE(got.size(), 3u);
  EXPECT_NE(got[got.size() - 3].find("\"area\":\"E\""), std::string::npos);
  EXPECT_EQ(runtime().last_file_size, garbage.size() + (3 << 20) + 21);
  EXPECT_EQ(runtime().recent_lines.back(), "You have entered E.");
  EXPECT_EQ(runtime().recent_lines[runtime().recent_lines.size() - 2], std::string(800, 'm'));
}

// The hand-over resets only the read position and the pending level. The last area F is kept, so F
// in the new file is suppressed, and G comes without the pending level 9.
TEST_F(PollerTest, HandOverResetsPositionAndPendingLevelOnly) {
  write("Generating level 3\nYou have entered F.\nGenerating level 9\n");
  set_path();
  poll();
  state_.runtime.lock()->last_error = "e";
  const fs::path other = dir_ / "other" / "Client.txt";
  fs::create_directories(other.parent_path());
  { std::ofstream(other) << "You have entered F.\nYou have entered G.\n"; }
  hand_over_log_path(state_, other);
  auto r = runtime();
  EXPECT_EQ(r.last_file_size, 0u);
  EXPECT_FALSE(r.pending_level);
  EXPECT_EQ(r.last_area, "F");
  EXPECT_EQ(r.last_error, "e");
  const auto got = poll();
  ASSERT_EQ(got.size(), 3u);  // F is suppressed, G is new
  EXPECT_NE(got[0].find("\"area\":\"G\""), std::string::npos);
  EXPECT_EQ(got[0].find("level"), std::string::npos);
}

// When the path's generation and the runtime's differ, a poll reads nothing and broadcasts
// nothing. Once they match again, the unchanged file gives one diagnostic.
TEST_F(PollerTest, PollBetweenPathAndPositionReadsNothing) {
  write("You have entered H.\n");
  set_path();
  poll();
  // The path has changed but its position has not reached the runtime yet.
  state_.log_path.lock()->generation += 1;
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(runtime().last_file_size, 20u);
  state_.runtime.lock()->log_path_generation += 1;
  EXPECT_EQ(poll().size(), 1u);
}

// A log of every kind of line the parser looks at, with the awkward bytes of
// real logs: CRLF, empty lines, long lines, bytes that are not UTF-8, control
// characters, quotes, back-slashes, Unicode blanks, odd durations.
std::string awkward_log(std::mt19937& random, int lines) {
  const std::vector<std::string> names = {
      "A",       "B",           "St. Clair", " Tab\t",   "\xC3\x9Cnd",
      "q\"uote", "back\\slash", "ctl\x01",   "bad \xFF", "\xE3\x80\x80Wide\xE3\x80\x80"};
  const std::vector<std::string> durations = {"2.5", "inf",  "1e400",    "-0",     ".5",
                                              "5.",  "soon", "  0.25 s", "1e-320", "NaN"};
  const std::vector<std::string> levels = {"68", "+7", "4294967296", "abc", " 68", "0012"};
  const auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = "2024/05/01 10:00:00 " + std::to_string(i) + " [INFO Client 1] ";
    // One or two parts per line, so some lines hold two events or an event after a long run.
    for (int part = 1 + static_cast<int>(random() % 2); part > 0; --part) {
      switch (random() % 10) {
        case 0:
          line += "Generating level " + pick(levels) + " area \"x\" ";
          break;
        case 1:
          line += "You have entered " + pick(names) + ". ";
          break;
        case 2:
          line += "[SCENE] Set Source [" + (random() % 3 ? pick(names) : "Act 3") + "] ";
          break;
        case 3:
          line += "[LOADING SCREEN] (" + pick(names) + ") Duration = " + pick(durations);
          break;
        case 4:
          line += random() % 2 ? "[WINDOW] Gained focus " : "[WINDOW] Lost focus ";
          break;
        case 5:
          line += "] : " + pick(names) + " has been slain.";
          break;
        case 6:
          line += std::string(random() % 3000, 'w');
          break;
        case 7:
          // Clearing drops the timestamp prefix too, so empty and prefix-less lines appear.
          line.clear();
          break;
        default:
          line += "[SHADER] noise \xE2\x82 here";
      }
    }
    text += line + (random() % 3 == 0 ? "\r\n" : "\n");
  }
  return text;
}

// The first read of a log, in one piece or in many chunks on several threads,
// posts and broadcasts exactly what a reference gives: the parser line by line
// and the event publication's general body builder over the frames.
TEST(FirstRead, EqualsTheParserLineByLineAndTheGeneralBody) {
  const test::ScratchDir dir("qd-first-read");
  const fs::path log = dir / "Client.txt";
  test::QuorinServer server;
  server.reply(test::kEventsPath, test::StubReply::with_status(200));
  std::mt19937 random(23);
  const PollTuning tunings[] = {
      {},                        // one piece
      {1 << 20, 0, 7, 8},        // chunks of 7 bytes on 8 threads
      {4096, 0, 100, 3},         //
      {64, 1000, 1 << 12, 2},    //
      {1 << 20, 0, 1 << 20, 8},  // one chunk
  };
  for (int round = 0; round < 10; ++round) {
    const std::string text = awkward_log(random, 300);
    std::ofstream(log, std::ios::binary | std::ios::trunc) << text;
    DivedizizRuntime incoming;
    if (random() % 2) incoming.pending_level = 5;
    if (random() % 2) incoming.last_area = random() % 2 ? "A" : "B";
    incoming.recent_lines = {"before"};

    // The reference.
    DivedizizRuntime expected = incoming;
    // The reference first makes the whole text valid UTF-8, then parses it one piece per '\n'.
    // When no '\n' remains, find gives npos, and the min makes the last piece run to the end of
    // the text.
    const std::string lossy = utf8_lossy(text);
    std::vector<std::string> frames;
    for (std::size_t start = 0; start < lossy.size();) {
      const std::size_t end = std::min(lossy.find('\n', start), lossy.size() - 1) + 1;
      for (auto& f :
           test::parse_events(std::string_view(lossy).substr(start, end - start), expected))
        frames.push_back(std::move(f));
      start = end;
    }
    // The recent lines come from the whole lossy text after "before", and the size is the raw byte
    // count.
    append_recent_lines(expected.recent_lines, lossy);
    expected.last_file_size = text.size();
    // The posted body holds the event frames and the sample but not the diagnostic, which is
    // appended to the broadcast list only after the body is built.
    frames.push_back(log_sample(expected));
    const auto body = test::build_events_body(frames);
    ASSERT_TRUE(body);
    frames.push_back(diagnostic(expected));

    for (const PollTuning& tuning : tunings) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", chunk " << tuning.chunk_size
                                      << ", threads " << tuning.threads);
      DivedizizState state;
      auto [sender, receiver] = make_frame_queue();
      join(state, std::move(sender), 1);
      *state.registration.lock() = DivedizizRegistration{server.url(), "d", "t"};
      hand_over_log_path(state, log);
      {
        auto runtime = state.runtime.lock();
        const auto generation = runtime->log_path_generation;
        *runtime = incoming;
        runtime->log_path_generation = generation;
      }
      // Requests are counted before the poll, so exactly one new post is expected from this first
      // read.
      const std::size_t posts = server.requests().size();
      poll_log(state, tuning);
      // Posting runs apart from poll_log, so the test waits for the publisher before reading the
      // server's requests.
      state.publisher.wait_until_idle();

      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), posts + 1);
      EXPECT_EQ(without_clock(requests.back().body), without_clock(body->json()));
      EXPECT_EQ(without_clock(test::queued_frames(receiver)), without_clock(frames));
      const auto runtime = state.runtime.copy();
      EXPECT_EQ(runtime.recent_lines, expected.recent_lines);
      EXPECT_EQ(runtime.last_file_size, expected.last_file_size);
      EXPECT_EQ(runtime.pending_level, expected.pending_level);
      EXPECT_EQ(runtime.last_area, expected.last_area);
      EXPECT_EQ(runtime.area_event_count, expected.area_event_count);
      EXPECT_EQ(runtime.last_area_event.value_or("") != "",
                expected.last_area_event.value_or("") != "");
      EXPECT_EQ(without_clock(runtime.last_area_event.value_or("")),
                without_clock(expected.last_area_event.value_or("")));
      EXPECT_EQ(without_clock(runtime.last_focus_event.value_or("")),
                without_clock(expected.last_focus_event.value_or("")));
    }
  }
}

}  // namespace
}  // namespace qd
