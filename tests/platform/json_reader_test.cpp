#include "platform/json_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace qd {
namespace {

using namespace std::string_literals;

// Whether the strict reader takes `text` as one JSON value: a record with no
// keys skips the member that holds it.
bool strict_value(std::string_view text) {
  return read_string_record("{\"v\":" + std::string(text) + "}", {}).has_value();
}

TEST(JsonReader, AcceptsStrictJson) {
  for (const char* text :
       {"{}", "[]", " \t\r\n{\"a\":[1,-2,3.5,true,false,null]} \t\r\n", "\"text\"", "null", "-0",
        "18446744073709551615", "18446744073709551616", "1e308"}) {
    EXPECT_TRUE(strict_value(text)) << text;
  }
  EXPECT_EQ(read_json_string("\"text\""), "text");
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
    EXPECT_FALSE(read_json_string(text)) << text;
    // A skipped member may hold a number beyond the double range (see below).
    if (text != "1e400") {
      EXPECT_FALSE(strict_value(text)) << text;
    }
  }
}

TEST(JsonReader, DecodesEscapes) {
  EXPECT_EQ(read_json_string(R"("\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"),
            "\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonReader, DeepNestingNeitherCrashesNorRecurses) {
  constexpr std::size_t kDepth = 200'000;
  EXPECT_TRUE(strict_value(std::string(kDepth, '[') + std::string(kDepth, ']')));
  EXPECT_FALSE(strict_value(std::string(kDepth, '[')));  // unclosed
  std::string objects;
  for (std::size_t i = 0; i < kDepth; ++i) objects += "{\"k\":";
  objects += "1" + std::string(kDepth, '}');
  EXPECT_TRUE(strict_value(objects));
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
