#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qd {
namespace {

using namespace std::string_literals;

TEST(JsonReader, AcceptsStrictJson) {
  struct Case {
    std::string text;
    JsonValue::Kind kind;
  };
  const Case cases[] = {
      {"{}", JsonValue::Kind::kObject},
      {"[]", JsonValue::Kind::kArray},
      {" \t\r\n{\"a\":[1,-2,3.5,true,false,null]} \t\r\n", JsonValue::Kind::kObject},
      {"\"text\"", JsonValue::Kind::kString},
      {"null", JsonValue::Kind::kNull},
      {"-0", JsonValue::Kind::kInteger},
      {"18446744073709551615", JsonValue::Kind::kUnsigned},
      {"18446744073709551616", JsonValue::Kind::kFloat},
      {"1e308", JsonValue::Kind::kFloat},
  };
  for (const auto& c : cases) {
    auto value = parse_json(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->kind(), c.kind) << c.text;
  }
}

TEST(JsonReader, RefusesWhatIsNotStrictJson) {
  const std::string cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "\v{}",            // not JSON white space
      "\f{}",
      "\xC2\xA0{}",  // no-break space
      "{}\v",
      "{} x",  // text after the value
      "{}{}",
      "{}\0"s,  // a NUL after the value
      "{}\0 x"s,
      "[1\0]"s,
      "\"a\0b\""s,  // raw control in a string
      "\"tab\there\"",
      "\"line\nbreak\"",
      "\"\xC0\x80\"",          // overlong
      "\"\xED\xA0\x80\"",      // encoded surrogate
      "\"\xF5\x80\x80\x80\"",  // above U+10FFFF
      "\"\xE2\x82\"",          // truncated sequence
      "\"\xFF\"",
      "\"\\ud800\"",         // lone high surrogate
      "\"\\udc00\"",         // lone low surrogate
      "\"\\ud800\\u0041\"",  // high surrogate without its pair
      "\"\\x41\"",           // unknown escape
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "// c\n{}",
      "NaN",
      "01",
      "1.",
      "+1",
      "1e400",  // out of the double range
      "[",
      "{\"a\"}",
      "{\"a\":}",
      "\"unterminated",
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(parse_json(text)) << text;
    EXPECT_FALSE(read_json_string(text)) << text;
  }
}

TEST(JsonReader, DecodesStringsAndKeepsMembersInOrderWithRepeats) {
  auto value = parse_json(R"({"b":"\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","a":1,"b":2})");
  ASSERT_TRUE(value);
  ASSERT_EQ(value->members().size(), 3u);
  EXPECT_EQ(value->members()[0].key, "b");
  EXPECT_EQ(value->members()[0].value.as_string(), "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(value->members()[1].key, "a");
  EXPECT_EQ(value->members()[2].value.as_unsigned(), 2u);
  EXPECT_EQ(value->count("b"), 2u);
  EXPECT_EQ(value->find("a")->as_unsigned(), 1u);
  EXPECT_EQ(value->find("c"), nullptr);
}

TEST(JsonReader, DeepNestingNeitherCrashesNorRecurses) {
  constexpr std::size_t kDepth = 200'000;
  std::string deep = std::string(kDepth, '[') + std::string(kDepth, ']');
  {
    auto value = parse_json(deep);
    ASSERT_TRUE(value);
    JsonValue copy = *value;  // copies and destroys without recursion
    JsonValue moved = std::move(copy);
    moved = *value;
    EXPECT_TRUE(moved.is_array());
  }
  EXPECT_FALSE(parse_json(deep, 100));
  EXPECT_TRUE(parse_json("[[[]]]", 3));
  EXPECT_FALSE(parse_json("[[[]]]", 2));
  EXPECT_FALSE(parse_json(std::string(kDepth, '[')));  // unclosed
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kDepth, '}');
  EXPECT_TRUE(parse_json(objects));
}

TEST(JsonReader, ReadsOneStringOnly) {
  EXPECT_EQ(read_json_string(" \"C:\\\\Games\\\\Client.txt\"\n"), "C:\\Games\\Client.txt");
  EXPECT_EQ(read_json_string("\"\""), "");
  for (const char* text : {"[\"a\"]", "{\"a\":\"b\"}", "null", "1", "\"a\" \"b\""}) {
    EXPECT_FALSE(read_json_string(text)) << text;
  }
}

TEST(StringRecord, ReadsObjectOrArrayForms) {
  constexpr std::array<std::string_view, 2> kKeys = {"deviceId", "token"};
  using Strings = std::vector<std::string>;
  struct Case {
    std::string text;
    std::optional<Strings> expected;
  };
  const std::string deep_extra = "{\"x\":" + std::string(200'000, '[') + std::string(200'000, ']') +
                                 ",\"deviceId\":\"d\",\"token\":\"t\"}";
  const Case cases[] = {
      {R"({"deviceId":"d","token":"t"})", Strings{"d", "t"}},
      {R"({"token":"t","deviceId":"d"})", Strings{"d", "t"}},
      {R"({"x":{"deviceId":5,"token":[1]},"deviceId":"d","y":null,"y":[],"token":"t"})",
       Strings{"d", "t"}},
      {R"({"device\u0049d":"d","token":""})", Strings{"d", ""}},  // names compared after unescaping
      {R"(["d","t"])", Strings{"d", "t"}},
      {" [\"d\",\"t\"]\r\n ", Strings{"d", "t"}},
      {deep_extra, Strings{"d", "t"}},
      // A skipped member may hold a number beyond the double range.
      {R"({"deviceId":"d","token":"t","y":1e999})", Strings{"d", "t"}},
      {R"({"x":[-1E+400,{"z":0.5e99999}],"deviceId":"d","token":"t\"1e999"})",
       Strings{"d", "t\"1e999"}},
      {"{\"x\":1" + std::string(309, '0') + ",\"deviceId\":\"d\",\"token\":\"t\"}",
       Strings{"d", "t"}},
      {R"({"deviceId":"d","token":1e999})", std::nullopt},
      {R"(["d",1e999])", std::nullopt},
      {R"({"deviceId":"d","token":"t","y":1e999,})", std::nullopt},
      {R"({"deviceId":"d","token":"t","y":01e999})", std::nullopt},
      {"1e999", std::nullopt},
      {R"({"deviceId":"d"})", std::nullopt},
      {R"({"deviceId":"d","token":"t","token":"t"})", std::nullopt},
      {R"({"deviceId":"d","token":null})", std::nullopt},
      {R"({"deviceId":"d","token":1})", std::nullopt},
      {R"({"deviceId":"d","token":["t"]})", std::nullopt},
      {R"({"deviceId":"d","token":{}})", std::nullopt},
      {R"({"DeviceId":"d","token":"t"})", std::nullopt},
      {R"({"deviceId":"d","token":"t"} x)", std::nullopt},
      {R"({"deviceId":"d","token":"t","x":"\ud800"})", std::nullopt},
      {R"(["d"])", std::nullopt},
      {R"(["d","t","u"])", std::nullopt},
      {R"(["d",1])", std::nullopt},
      {R"(["d",["t"]])", std::nullopt},
      {R"("d")", std::nullopt},
      {"null", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF[\"d\",\"t\"]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_string_record(c.text, kKeys), c.expected) << c.text.substr(0, 80);
  }
}

}  // namespace
}  // namespace qd
