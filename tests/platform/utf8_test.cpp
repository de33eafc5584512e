/*
 * Checks the UTF-8 helpers on hand-built byte strings: lossy repair, the length of the valid
 * prefix, the length of an unfinished trailing sequence, and cutting a string to a number of
 * characters.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

// Expected bytes for each replaced run; lossy outputs below are built by joining copies of it with
// the untouched bytes.
constexpr const char* kR = "\xEF\xBF\xBD";

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
  // Each pair is input and expected lossy output. The number of kR copies shows how the bad bytes
  // split into runs: the cut three-byte sequence before "b" is one run, while the surrogate case
  // gives three, one per byte. The embedded zero byte is built with an explicit length of 3 and
  // must pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       std::string("a") + kR + "b"},
      {"a\xE2\x82"
       "b",
       std::string("a") + kR + "b"},                         // cut sequence: one replacement
      {"\xF0\x9F\x98", kR},                                  // cut at the end
      {"\xC0\xAF", std::string(kR) + kR},                    // overlong: two
      {"\xED\xA0\x80", std::string(kR) + kR + kR},           // surrogate: three
      {"\xF4\x90\x80\x80", std::string(kR) + kR + kR + kR},  // above U+10FFFF
      {"\x80\x80", std::string(kR) + kR},
      {std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(utf8_lossy(in), out);
    // The valid prefix covers the whole input exactly when lossy repair changes nothing; for
    // "a\xFF" "b" it stops after "a", at 1 of 3 bytes.
    EXPECT_EQ(utf8_valid_prefix(in) == in.size(), in == out);
  }
}

TEST(Utf8, IncompleteTail) {
  // The tail counts only trailing bytes that more input could still complete: "a\xE2\x82" gives 2,
  // while a lone bad byte or a pair whose second byte rules out completion gives 0.
  const std::vector<std::pair<std::string, std::size_t>> cases = {
      {"", 0},          {"abc", 0},           {"a\xC3", 1},
      {"a\xE2\x82", 2}, {"a\xF0\x9F\x98", 3}, {"a\xE2\x82\xAC", 0},
      {"a\xFF", 0},     {"a\x80", 0},         {"\xE0\x80", 0},  // E0 80 can never finish
  };
  for (const auto& [in, tail] : cases) EXPECT_EQ(utf8_incomplete_tail(in), tail) << in;
}

TEST(Utf8, PrefixChars) {
  // The count is in characters, not bytes: two two-byte characters give four bytes, and a count
  // past the end returns the whole string.
  EXPECT_EQ(utf8_prefix_chars("abc", 2), "ab");
  EXPECT_EQ(utf8_prefix_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(utf8_prefix_chars("\xC3\xA9", 5), "\xC3\xA9");
}

}  // namespace
}  // namespace qd
