/*
 * These tests check that parse_events turns log text into server-sent-event frames while updating
 * a DivedizizRuntime that carries the pending level, the last area, the area-event count and the
 * last area and focus events from call to call. Every frame is compared after without_clock sets
 * its "at" field to 0. The tests use worked examples in order, a table of single texts on fresh
 * runtimes, markers placed at every offset of the scan's blocks, and random texts checked against
 * a plain line-by-line reference. parse_seconds gets its own grammar test. The last test splits
 * text into pieces for scan_events and then calls settle_events on each piece in order; the result
 * must match parsing the lines one at a time.
 */
#include "engine/parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/events_reference.h"
#include "test_util.h"

namespace qd {
namespace {

using test::parse_events;
using test::without_clock;
// Used as the "no focus marker in this line" value in the near-miss test.
constexpr std::size_t npos = std::string::npos;

// Parses with the caller's runtime, which is updated in place, so consecutive calls on one runtime
// share the pending level and last area; the clock is stripped so expected frames can use "at":0.
std::vector<std::string> parse(const std::string& text, DivedizizRuntime& runtime) {
  return without_clock(parse_events(text, runtime));
}

// Each event goes out as its JSON after "data: " and ends with a blank line; the expected frames
// are built the same way.
std::string frame(const std::string& json) { return "data: " + json + "\n\n"; }

// All steps share one runtime, so each expectation depends on the steps before it. Level 68 stays
// pending and is attached to the first North Gate. The repeated North Gate is suppressed. The "Act
// 3" scene is ignored. Old Mill then comes without a level because the level was already used.
// Duration 2.5 becomes 2500.0 ms, and "soon" does not parse, so it gives no frame.
TEST(ParseEvents, WorkedExamplesInOrder) {
  DivedizizRuntime runtime;
  struct Step {
    std::string line;
    std::vector<std::string> frames;
  };
  const std::vector<Step> steps = {
      {"Generating level 68 area x", {}},
      {"You have entered North Gate.",
       {frame(R"({"area":"North Gate","at":0,"level":68,"type":"area-entered"})")}},
      {"You have entered North Gate.", {}},
      {"[SCENE] Set Source [Act 3]", {}},
      {"[SCENE] Set Source [ Old Mill ]",
       {frame(R"({"area":"Old Mill","at":0,"type":"area-entered"})")}},
      {"[LOADING SCREEN] (Old Mill) Duration = 2.5",
       {frame(R"({"area":"Old Mill","at":0,"durationMs":2500.0,"type":"area-loaded"})")}},
      {"[LOADING SCREEN] (Old Mill) Duration = soon", {}},
      {"[WINDOW] Lost focus", {frame(R"({"at":0,"focused":false,"type":"game-focus"})")}},
      {"[WINDOW] Gained focus", {frame(R"({"at":0,"focused":true,"type":"game-focus"})")}},
      {"[INFO] : Hero has been slain.",
       {frame(R"({"at":0,"character":"Hero","type":"player-died"})")}},
  };
  // Each line gets its "\n" so it reaches the parser as a complete line, and the trace labels a
  // failure with the line that caused it.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    EXPECT_EQ(parse(step.line + "\n", runtime), step.frames);
  }
  EXPECT_EQ(runtime.last_area, "Old Mill");
  // Only the two area-entered events are counted; the area-loaded frame does not add to the count.
  EXPECT_EQ(runtime.area_event_count, 2u);
  // The pending level was used by the first North Gate event and is not restored afterwards.
  EXPECT_FALSE(runtime.pending_level);
  // The stored event is the JSON without the "data: " wrapper, and it is the scene's area-entered
  // event even though an area-loaded for Old Mill came later.
  EXPECT_EQ(without_clock(*runtime.last_area_event),
            R"({"area":"Old Mill","at":0,"type":"area-entered"})");
  EXPECT_EQ(without_clock(*runtime.last_focus_event),
            R"({"at":0,"focused":true,"type":"game-focus"})");
}

// Lines with timestamp prefixes and CRLF ends still match, the level from the first line is
// attached to the area on the next, and the noise line has no "[LOADING SCREEN] (" marker, so it
// gives nothing; 0.25 s becomes 250.0 ms.
TEST(ParseEvents, WholeTextGivesTheSameFramesAsLineByLine) {
  const std::string text =
      "2024/01/01 10:00:00 1 a [DEBUG Client 1] Generating level 12 area \"1_1_2\"\r\n"
      "2024/01/01 10:00:01 2 b [INFO Client 1] : You have entered The Coast.\r\n"
      "noise [SHADER] Set thing [LOADING] Game\n"
      "[LOADING SCREEN] (The Coast) Duration = 0.25\n";
  DivedizizRuntime runtime;
  const auto frames = parse(text, runtime);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], frame(R"({"area":"The Coast","at":0,"level":12,"type":"area-entered"})"));
  EXPECT_EQ(frames[1],
            frame(R"({"area":"The Coast","at":0,"durationMs":250.0,"type":"area-loaded"})"));
}

// One table row: the name is used as the test name and in messages, and pending_after is the
// runtime's pending level expected after parsing text on a fresh runtime.
struct Case {
  const char* name;
  std::string text;
  std::vector<std::string> frames;
  std::optional<std::uint32_t> pending_after;
};

// Printing only the name keeps failure messages short when a case's text is long.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ParseCases : public ::testing::TestWithParam<Case> {};

// Each case starts from an empty runtime, so no last area or pending level is carried in.
TEST_P(ParseCases, GivesTheseFrames) {
  const Case& c = GetParam();
  DivedizizRuntime runtime;
  EXPECT_EQ(parse(c.text, runtime), c.frames);
  EXPECT_EQ(runtime.pending_level, c.pending_after);
}

// The expected JSON for entering area X with no pending level.
const std::string kEnteredX = R"({"area":"X","at":0,"type":"area-entered"})";

// The rows pin these rules. A level is digits with an optional plus after exactly one blank and
// must fit 32 bits: 4294967295 is kept and 4294967296 is dropped. The digits end at the first
// non-digit, so "9Generating" gives 9. An entered name is cut at its first '.' and trimmed of
// Unicode blanks; an empty name gives nothing and ends the line's checks. Scene names "(null)",
// empty, Atlas, Interlude and "Act 10" are ignored, but "Act 3b" and "Act" are areas. A loading
// area keeps its blanks, and "inf" gives a null duration.
INSTANTIATE_TEST_SUITE_P(
    Checks, ParseCases,
    ::testing::Values(
        Case{"LaterLevelWins",
             "Generating level 68 area x\nGenerating level 70 area y\nYou have entered X.\n",
             {frame(R"({"area":"X","at":0,"level":70,"type":"area-entered"})")},
             std::nullopt},
        Case{"LevelNotANumber", "Generating level abc area x\n", {}, std::nullopt},
        Case{"LevelTooLarge", "Generating level 4294967296 area x\n", {}, std::nullopt},
        Case{"LevelLargest", "Generating level 4294967295 area x\n", {}, 4294967295u},
        Case{"LevelWithPlus", "Generating level +7 area x\n", {}, 7u},
        Case{"LevelTwoBlanks", "Generating level  68 area x\n", {}, std::nullopt},
        Case{"LevelWithoutArea", "Generating level 5", {}, 5u},
        Case{"LevelNotNumberGoesOnToAreaCheck",
             "Generating level abc You have entered X.\n",
             {frame(kEnteredX)},
             std::nullopt},
        Case{"LevelPieceEndsAtNextMarker", "Generating level 9Generating level 3\n", {}, 9u},
        Case{"EnteredCutAtFirstStop",
             "You have entered St. Clair Row.\n",
             {frame(R"({"area":"St","at":0,"type":"area-entered"})")},
             std::nullopt},
        Case{"EnteredOnlyStopBlocksScene",
             "You have entered . [SCENE] Set Source [Mill]\n",
             {},
             std::nullopt},
        Case{"SceneNull", "[SCENE] Set Source [(null)]\n", {}, std::nullopt},
        Case{"SceneEmpty", "[SCENE] Set Source []\n", {}, std::nullopt},
        Case{"SceneAct3bIsAnArea",
             "[SCENE] Set Source [Act 3b]\n",
             {frame(R"({"area":"Act 3b","at":0,"type":"area-entered"})")},
             std::nullopt},
        Case{"SceneActAloneIsAnArea",
             "[SCENE] Set Source [Act]\n",
             {frame(R"({"area":"Act","at":0,"type":"area-entered"})")},
             std::nullopt},
        Case{"SceneAtlasIgnoredAlsoForEnteredName",
             "You have entered Old Mill. [SCENE] Set Source [Atlas]\n",
             {},
             std::nullopt},
        Case{"SceneInterludeIgnored", "[SCENE] Set Source [Interlude]\n", {}, std::nullopt},
        Case{"IgnoredSceneKeepsLevelPending",
             "Generating level 3\n[SCENE] Set Source [Act 10]\n",
             {},
             3u},
        Case{"UnicodeWhiteSpaceTrimmed",
             "You have entered \u3000\u00a0X\u2029\t.\n",
             {frame(kEnteredX)},
             std::nullopt},
        Case{"AreaStopsOtherChecks",
             "You have entered X. [WINDOW] Gained focus\n",
             {frame(kEnteredX)},
             std::nullopt},
        Case{"LoadingEmptyArea",
             "[LOADING SCREEN] () Duration = 1\n",
             {frame(R"({"area":"","at":0,"durationMs":1000.0,"type":"area-loaded"})")},
             std::nullopt},
        Case{"LoadingInfinite",
             "[LOADING SCREEN] (Old Mill) Duration = inf\n",
             {frame(R"({"area":"Old Mill","at":0,"durationMs":null,"type":"area-loaded"})")},
             std::nullopt},
        Case{"LoadingFirstRunAfterBlanks",
             "[LOADING SCREEN] (Old Mill) Duration =   0.25 s\n",
             {frame(R"({"area":"Old Mill","at":0,"durationMs":250.0,"type":"area-loaded"})")},
             std::nullopt},
        Case{"LoadingRunBetweenUnicodeBlanks",
             "[LOADING SCREEN] (A) Duration = \u3000\u00a02\u2028s\n",
             {frame(R"({"area":"A","at":0,"durationMs":2000.0,"type":"area-loaded"})")},
             std::nullopt},
        Case{"LoadingAreaNotTrimmed",
             "[LOADING SCREEN] ( A ) Duration = 1e-3\n",
             {frame(R"({"area":" A ","at":0,"durationMs":1.0,"type":"area-loaded"})")},
             std::nullopt},
        Case{"LoadingWithoutSplit", "[LOADING SCREEN] (A) Duration 1\n", {}, std::nullopt},
        Case{"LoadingNoDuration", "[LOADING SCREEN] (A) Duration =   \n", {}, std::nullopt},
        Case{"LoadingTwoPoints", "[LOADING SCREEN] (A) Duration = 1.2.3\n", {}, std::nullopt},
        Case{"FocusBothMarkers",
             "[WINDOW] Lost focus after Gained focus\n",
             {frame(R"({"at":0,"focused":true,"type":"game-focus"})")},
             std::nullopt},
        Case{"DeathKeepsCarriageReturnWithoutLineFeed",
             "x] : Hero has been slain.\r",
             {},
             std::nullopt},
        Case{"DeathCarriageReturnBeforeLineFeed",
             "x] : Hero has been slain.\r\n",
             {frame(R"({"at":0,"character":"Hero","type":"player-died"})")},
             std::nullopt},
        Case{"DeathEmptyCharacter",
             "x] :  has been slain.\n",
             {frame(R"({"at":0,"character":"","type":"player-died"})")},
             std::nullopt},
        Case{"DeathPieceEndsAtNextMarker",
             "a] : Hero has been slain.] : rest\n",
             {frame(R"({"at":0,"character":"Hero","type":"player-died"})")},
             std::nullopt},
        Case{"DeathNotAtEnd", "a] : Hero has been slain. Twice\n", {}, std::nullopt},
        Case{"ThreeEventsInOrder",
             "[LOADING SCREEN] (A) Duration = 2 [WINDOW] Lost focus x] : B has been slain.\n",
             {frame(R"({"area":"A","at":0,"durationMs":2000.0,"type":"area-loaded"})"),
              frame(R"({"at":0,"focused":false,"type":"game-focus"})"),
              frame(R"({"at":0,"character":"B","type":"player-died"})")},
             std::nullopt},
        Case{"QuotesEscaped",
             "You have entered \"Q\\\".\n",
             {frame(R"({"area":"\"Q\\\"","at":0,"type":"area-entered"})")},
             std::nullopt},
        Case{"MarkerSplitByLineFeed",
             "You have\nentered X.\nGenerating\nlevel 5\n",
             {},
             std::nullopt},
        Case{"EmptyText", "", {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Suppression compares the name byte for byte, so "old mill" is a new area. The suppressed event
// leaves level 4 pending, and the next area that is not suppressed carries it.
TEST(ParseEvents, SameAreaSuppressedButCaseDiffers) {
  DivedizizRuntime runtime;
  runtime.last_area = "Old Mill";
  runtime.pending_level = 4;
  EXPECT_TRUE(parse("You have entered Old Mill.\n", runtime).empty());
  EXPECT_EQ(runtime.pending_level, 4u);  // a repeated area leaves the level pending
  EXPECT_EQ(parse("You have entered old mill.\n", runtime),
            std::vector{frame(R"({"area":"old mill","at":0,"level":4,"type":"area-entered"})")});
}

// The count is a 32-bit unsigned value: one event past 4294967295 gives 0.
TEST(ParseEvents, AreaEventCountWraps) {
  DivedizizRuntime runtime;
  runtime.area_event_count = 4294967295u;
  (void)parse_events("You have entered X.\n", runtime);
  EXPECT_EQ(runtime.area_event_count, 0u);
}

TEST(ParseEvents, MarkerAtEveryOffsetOfTheScanBlock) {
  // The scan tests 16 positions at a time, each on its own byte, the next and the
  // one 13 further, and the last ones one by one; each marker must be found
  // wherever it falls, across a block edge and as the last bytes of the text,
  // alone or after another marker of the same line.
  const std::vector<std::string> lines = {
      "Generating level 3 area", "You have entered X.",
      "[SCENE] Set Source [X]",  "[LOADING SCREEN] (X) Duration = 1",
      "[WINDOW] Gained focus",   "[WINDOW] Lost focus",
      "] : H has been slain."};
  for (const auto& line : lines) {
    for (const auto& before : {std::string(), std::string("[WINDOW] Lost focus ")}) {
      DivedizizRuntime first;
      // The reference ends with a second line entering Y, so it is never empty: a level line alone
      // gives no frame, but its level shows up on Y.
      const auto alone = parse(before + line + "\nYou have entered Y.", first);
      ASSERT_FALSE(alone.empty()) << line;
      // Pads of 0 to 79 bytes move the marker across five 16-byte blocks, and every fill byte also
      // occurs inside the markers.
      for (std::size_t pad = 0; pad < 80; ++pad) {
        for (const char fill : {'n', '.', ' ', '['}) {
          DivedizizRuntime runtime;
          const std::string padded = std::string(pad, fill) + before + line;
          EXPECT_EQ(parse(padded + "\nYou have entered Y.", runtime), alone)
              << pad << " " << fill << " " << line;
          // As the last bytes of the text, where the scan goes one position at a time.
          DivedizizRuntime at_end, unpadded;
          // Without the trailing Y line, the marker is the last bytes of the text. The pending
          // level is compared as well as the frames, because a level line leaves a level and gives
          // no frame.
          EXPECT_EQ(parse(padded, at_end), parse(before + line, unpadded));
          EXPECT_EQ(at_end.pending_level, unpadded.pending_level)
              << pad << " " << fill << " " << line;
        }
      }
    }
  }
}

// Text crowded with what the scan's filter stops at (the byte pairs that begin
// the markers and longer near misses), with real markers at every offset of
// the scan's blocks and in the last bytes of the text, which the scan reads one
// at a time: every marker is found and no near miss gives an event, as a plain
// search of each line says.
TEST(ParseEvents, MarkersAmongNearMissesAtAnyOffset) {
  // The pieces are marker prefixes and fragments, so random lines are full of places where the
  // scan's filter stops.
  std::vector<std::string> bait = {
      "[S",          "[L",        "[W",       "Ge",         "Yo",        "ai",
      "n.",          "ain",       "[SCENE] ", "[WINDOW] G", "[WINDOW] ", "You have ",
      "Generating ", "[LOADING ", " slain",   "s slain",    " ",         "."};
  // Each literal the scan looks for with one byte changed, at every offset:
  // most pass the scan's test and none is a marker.
  for (const std::string literal :
       {"Generating level ", "You have entered ", "[SCENE] Set Source [", "[LOADING SCREEN] (",
        "[WINDOW] Gained focus", "[WINDOW] Lost focus", " has been slain."}) {
    // Each near miss differs from its literal in exactly one byte: it becomes '#', or '%' where
    // the literal already has '#'.
    for (std::size_t i = 0; i < literal.size(); ++i) {
      std::string near = literal;
      near[i] = near[i] == '#' ? '%' : '#';
      bait.push_back(near);
    }
  }
  // A fixed seed makes every round, and any failure, repeat identically.
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    std::vector<std::string> expected;
    const std::size_t lines = 1 + random() % 6;
    for (std::size_t l = 0; l < lines; ++l) {
      std::string line;
      // Mostly short lines, now and then one of thousands of pieces.
      const std::size_t pieces = random() % 8 == 0 ? random() % 4000 : random() % 40;
      // The focus marker goes before piece focus_at, or after the last piece when focus_at equals
      // pieces; npos means the line has none.
      const std::size_t focus_at = random() % 2 ? random() % (pieces + 1) : npos;
      const bool gained = random() % 2;
      for (std::size_t p = 0; p <= pieces; ++p) {
        if (p == focus_at) line += gained ? "[WINDOW] Gained focus" : "[WINDOW] Lost focus";
        if (p < pieces) line += bait[random() % bait.size()];
      }
      const bool dies = random() % 3 == 0;
      // The death marker is appended last, so "H" sits right before " has been slain." at the end
      // of the line, as the death check requires.
      if (dies) line += "] : H has been slain.";
      if (focus_at != npos) {
        // A near miss of the other marker may still hold "Gained focus".
        expected.push_back(frame(line.find("Gained focus") != npos
                                     ? R"({"at":0,"focused":true,"type":"game-focus"})"
                                     : R"({"at":0,"focused":false,"type":"game-focus"})"));
      }
      if (dies) expected.push_back(frame(R"({"at":0,"character":"H","type":"player-died"})"));
      text += line;
      // The last line only sometimes ends with '\n', which also covers a final unterminated line.
      if (l + 1 < lines || random() % 2) text += "\n";
    }
    DivedizizRuntime runtime;
    ASSERT_EQ(parse(text, runtime), expected) << text;
  }
}

// The program's scan against the rules read plainly, line by line with plain
// searches (`plain_parse_events`), over random text made of the markers, their
// near misses and the pieces each check looks at, in lines short and long:
// the same frames and the same runtime.
TEST(ParseEvents, TheScanFindsWhatPlainSearchesFind) {
  // Markers, their tails, values that pass or fail each check, blanks, CR and near-miss prefixes,
  // so random joins often form real and almost-real events.
  const std::vector<std::string> pieces = {"Generating level ",
                                           "You have entered ",
                                           "[SCENE] Set Source [",
                                           "[LOADING SCREEN] (",
                                           "[WINDOW] Gained focus",
                                           "[WINDOW] Lost focus",
                                           "] : ",
                                           " has been slain.",
                                           ") Duration = ",
                                           " area",
                                           ".",
                                           "]",
                                           " ",
                                           "\u3000",
                                           "\u00a0",
                                           "\t",
                                           "68",
                                           "+7",
                                           "2.5",
                                           "inf",
                                           "x",
                                           "Old Mill",
                                           "North Gate",
                                           "Atlas",
                                           "Act 3",
                                           "(null)",
                                           "Gained focus",
                                           "Hero",
                                           "\r",
                                           "[S",
                                           "Ge",
                                           "Yo",
                                           "ai",
                                           "n.",
                                           "[W",
                                           "[L",
                                           "Generating",
                                           "You have",
                                           "[SCENE] Set",
                                           "has been",
                                           "\xc3\xa9",
                                           "4294967296"};
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t lines = 1 + random() % 8;
    for (std::size_t l = 0; l < lines; ++l) {
      // One line in sixteen has 200 to 2199 pieces; the rest have fewer than twelve.
      const std::size_t count = random() % 16 == 0 ? 200 + random() % 2000 : random() % 12;
      for (std::size_t p = 0; p < count; ++p) text += pieces[random() % pieces.size()];
      // One line ending in four is CRLF, to check that the '\r' is handled the same way by the
      // scan and the reference.
      if (l + 1 < lines || random() % 2) text += random() % 4 == 0 ? "\r\n" : "\n";
    }
    DivedizizRuntime scanned, plain;
    if (round % 3 == 0) {  // a pending level and a last area carried in
      scanned.pending_level = plain.pending_level = 5;
      scanned.last_area = plain.last_area = "Old Mill";
    }
    // Stops the test at the first text whose frames differ from the reference's and prints that
    // text.
    ASSERT_EQ(parse(text, scanned), test::plain_parse_events(text, plain)) << text;
    EXPECT_EQ(scanned.pending_level, plain.pending_level) << text;
    EXPECT_EQ(scanned.last_area, plain.last_area) << text;
    EXPECT_EQ(scanned.area_event_count, plain.area_event_count) << text;
    EXPECT_EQ(scanned.last_area_event.has_value(), plain.last_area_event.has_value()) << text;
    EXPECT_EQ(scanned.last_focus_event.has_value(), plain.last_focus_event.has_value()) << text;
  }
}

// The grammar takes an optional sign, digits with an optional '.', and an exponent that needs
// digits, with at least one mantissa digit. It rejects hex, commas and a doubled sign. Values too
// large become infinity, and values too small become a zero that keeps its sign.
TEST(ParseSeconds, Grammar) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"12", 12.0},
      {"12.5", 12.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"+1", 1.0},
      {"-2e1", -20.0},
      {"1E+2", 100.0},
      {"1e400", INFINITY},
      {"-1e-400", -0.0},
      {"-0", -0.0},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"0x10", std::nullopt},
      {"++1", std::nullopt},
      {"1,5", std::nullopt},
      {"nan(1)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto got = parse_detail::parse_seconds(text);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *expected);
      // -0.0 equals 0.0, so only the sign bit tells "-0" and "-1e-400" apart from plain zero.
      EXPECT_EQ(std::signbit(*got), std::signbit(*expected));
    }
  }
  // Infinity and NaN words are accepted in any letter case and with a sign. Only non-finiteness is
  // checked, because NaN never compares equal.
  for (const char* text : {"inf", "-Infinity", "INF", "NaN", "+nan"}) {
    const auto got = parse_detail::parse_seconds(text);
    ASSERT_TRUE(got) << text;
    EXPECT_FALSE(std::isfinite(*got)) << text;
  }
}

TEST(ParseEvents, NegativeZeroDuration) {
  DivedizizRuntime runtime;
  EXPECT_EQ(parse("[LOADING SCREEN] (A) Duration = -0\n", runtime),
            std::vector{frame(R"({"area":"A","at":0,"durationMs":-0.0,"type":"area-loaded"})")});
}

// Pieces scanned apart (as on several threads) and settled in order give what
// the lines give one at a time, whatever the runtime coming in: the area
// events whose form hangs on earlier text (a repeated first area, a level
// announced in an earlier piece) come out the same.
TEST(ParseEvents, PiecesSettledInOrderGiveWhatLinesGiveOneByOne) {
  // The last kind holds three events on one line, so a piece can mix an area, a focus change and a
  // death.
  const std::vector<std::string> kinds = {
      "Generating level 7 area x",
      "Generating level 81 area y",
      "Generating level zz area q",
      "You have entered A.",
      "You have entered B.",
      "[SCENE] Set Source [A]",
      "[SCENE] Set Source [Act 2]",
      "You have entered .",
      "[WINDOW] Lost focus",
      "[WINDOW] Gained focus",
      "x] : Hero has been slain.",
      "plain",
      "",
      "[LOADING SCREEN] (A) Duration = 1.5",
      "You have entered B. [WINDOW] Gained focus] : C has been slain.",
  };
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> lines;
    const std::size_t count = 1 + random() % 14;
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back(kinds[random() % kinds.size()] + (random() % 3 == 0 ? "\r\n" : "\n"));
    }
    DivedizizRuntime incoming;
    // A pending level of 0 to 2, or none, is carried in, so a level from before the first piece
    // can end up attached to a later area.
    if (random() % 2) incoming.pending_level = static_cast<std::uint32_t>(random() % 3);
    if (random() % 3) incoming.last_area = random() % 2 ? "A" : "B";
    // The count starts at its maximum or one below, so wrapping happens inside the round, and both
    // paths must wrap the same way.
    incoming.area_event_count = 4294967295u - static_cast<std::uint32_t>(random() % 2);

    // The reference parses each line on its own, in order, on a copy of the same incoming runtime.
    DivedizizRuntime one_by_one = incoming;
    std::vector<std::string> expected;
    for (const auto& line : lines) {
      for (auto& f : parse(line, one_by_one)) expected.push_back(std::move(f));
    }

    DivedizizRuntime pieces = incoming;
    std::vector<std::string> got;
    // Each piece is 1 to 5 consecutive whole lines, so piece edges always fall on line ends.
    for (std::size_t i = 0; i < lines.size();) {
      std::string piece;
      for (std::size_t n = 1 + random() % 5; n > 0 && i < lines.size(); --n) piece += lines[i++];
      // scan_events reads the piece with no runtime. settle_events then applies the runtime to the
      // piece, and must run in piece order so repeated areas and pending levels resolve as they do
      // line by line. for_each yields each event's JSON, which is wrapped as a frame here.
      ParsedEvents events = scan_events(piece);
      settle_events(events, pieces);
      events.for_each(
          [&](std::string_view o) { got.push_back(without_clock(frame(std::string(o)))); });
    }
    ASSERT_EQ(got, expected) << round;
    EXPECT_EQ(pieces.pending_level, one_by_one.pending_level) << round;
    EXPECT_EQ(pieces.last_area, one_by_one.last_area) << round;
    EXPECT_EQ(pieces.area_event_count, one_by_one.area_event_count) << round;
    EXPECT_EQ(pieces.last_area_event.has_value(), one_by_one.last_area_event.has_value()) << round;
    if (pieces.last_area_event && one_by_one.last_area_event) {
      EXPECT_EQ(without_clock(*pieces.last_area_event), without_clock(*one_by_one.last_area_event));
    }
    EXPECT_EQ(pieces.last_focus_event.has_value(), one_by_one.last_focus_event.has_value());
  }
}

}  // namespace
}  // namespace qd
