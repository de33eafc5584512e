#include "platform/unicode_text.h"

#include <gtest/gtest.h>

namespace qd {
namespace {

TEST(UnicodeText, TrimsWhiteSpacePropertyOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"  abc\t\n", "abc"},
      {"\u00A0\u2003abc\u3000\u2029", "abc"},
      {"\u0085a b\u200A", "a b"},
      {"\u200Babc\u200B", "\u200Babc\u200B"},  // zero-width space is not White_Space
      {"\uFEFFabc", "\uFEFFabc"},
      {" \v\f\r ", ""},
      {"", ""},
      {" \xff ", "\xff"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_unicode_white_space(in), out) << in;
}

TEST(UnicodeText, FullUpperCaseMapping) {
  const std::pair<std::string, std::string> cases[] = {
      {"abcxyz09", "ABCXYZ09"},
      {"stra\u00DFe", "STRASSE"},
      {"\uFB00", "FF"},
      {"\u017F", "S"},
      {"\u0131", "I"},
      {"\uFB03x", "FFIX"},
      {"\u00E9t\u00E9", "\u00C9T\u00C9"},
      {"\u03C9", "\u03A9"},
      {"\xff"
       "a",
       "\xff"
       "A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(to_upper_full(in), out) << in;
}

}  // namespace
}  // namespace qd
