#include "support/json_rewrite.h"

#include <gtest/gtest.h>

#include <optional>

namespace qd {
namespace {

using test::append_compact_sorted_json;

std::optional<std::string> rewrite(std::string_view text) {
  std::string out = "prefix";
  if (!append_compact_sorted_json(out, text)) {
    EXPECT_EQ(out, "prefix") << "output touched on failure: " << text;
    return std::nullopt;
  }
  EXPECT_TRUE(out.starts_with("prefix"));
  return out.substr(6);
}

TEST(JsonRewrite, WritesCompactlyWithKeysInAscendingByteOrder) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      // Already in form: unchanged.
      {R"({"area":"North Gate","at":1700000000000,"level":68,"type":"area-entered"})",
       R"({"area":"North Gate","at":1700000000000,"level":68,"type":"area-entered"})"},
      // White space dropped, keys sorted at every depth, arrays keep their order.
      {" {\"b\" : 1 ,\n\"a\":{\"y\":[3,2,{\"d\":0,\"c\":1}],\"x\":null}}\t\r\n",
       R"({"a":{"x":null,"y":[3,2,{"c":1,"d":0}]},"b":1})"},
      // Byte order: capitals before small letters, a control character first, UTF-8 last.
      {R"({"é":1,"b":2,"B":3,"\u0001":4})", R"({"\u0001":4,"B":3,"b":2,"é":1})"},
      {R"({"ab":1,"a":2,"":3})", R"({"":3,"a":2,"ab":1})"},
      // A key given twice keeps its last value.
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      // Numbers: integers as written, others in the writer's double form.
      {"[0,-7,18446744073709551615,123456789012345678901234567890]",
       "[0,-7,18446744073709551615,123456789012345678901234567890]"},
      {"[2500.0,2.50,1E3,-0.0,1.5e-7,1e16,0.1]", "[2500.0,2.5,1000.0,-0.0,1.5e-7,1e+16,0.1]"},
      {"[-0,1e-400,-1e-400]", "[-0,0.0,-0.0]"},
      // Strings: unescaped, then escaped the program's way.
      {R"(["\u0041\/\n\u001F\"\\","é\ud83d\ude00"])", R"(["A/\n\u001f\"\\","é😀"])"},
      {"\"x\"", "\"x\""},
      {"true", "true"},
      {"[]", "[]"},
      {"{}", "{}"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite(c.in), c.out) << c.in;
}

TEST(JsonRewrite, RefusesAnythingButOneJsonValue) {
  const std::string invalid[] = {
      "",
      "   ",
      "{",
      "{} {}",
      "{}x",
      "\xEF\xBB\xBF{}",
      "{'a':1}",
      "{\"a\":1,}",
      "[1,]",
      "\"\xff\"",
      "\"a\x01\"",
      "01",
      "NaN",
      "{\"a\":1} // note",
      "\f{}",
      // Numbers beyond a double, half numbers, lone surrogates, overlong UTF-8.
      "1e400",
      "[-]",
      "1.",
      ".5",
      R"("\ud800")",
      R"("\udc00x")",
      "\"\xed\xa0\x80\"",
      "\"\xc0\xaf\"",
  };
  for (const auto& text : invalid)
    EXPECT_EQ(rewrite(text), std::nullopt) << testing::PrintToString(text);
}

}  // namespace
}  // namespace qd
