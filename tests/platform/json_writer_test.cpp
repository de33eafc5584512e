#include "platform/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qd {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

std::string json_double(double value) {
  std::string out;
  append_json_double(out, value);
  return out;
}

TEST(JsonWriter, EscapesExactlyTheControlCharactersQuoteAndBackslash) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x0b\x1b", R"("\u000b\u001b")"},
      {"a/b", "\"a/b\""},
      {"\x7f", "\"\x7f\""},
      {"Grüße ☕", "\"Grüße ☕\""},
      {"\xff\xfe", "\"\xff\xfe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.out;
}

TEST(JsonWriter, DoubleForm) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {2500.0, "2500.0"},
      {1234.5, "1234.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1000.0, "1000.0"},
      {250.0, "250.0"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {9.9e-6, "9.9e-6"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e+16"},
      {1.25e17, "1.25e+17"},
      {9999999999999998.0, "9999999999999998.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123456789012345.6, "123456789012345.6"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_double(c.in), c.out) << c.out;
}

TEST(JsonWriter, CompactDocumentInCallerOrder) {
  std::string out;
  JsonWriter w(out);
  // clang-format off
  w.begin_object()
      .key("type").string("area-entered")
      .key("at").uinteger(static_cast<unsigned __int128>(1) << 100)
      .key("list").begin_array().uinteger(3).boolean(true).null().begin_object().end_object()
      .begin_array().end_array().end_array()
      .key("raw").raw(R"({"a":1})")
      .key("none").optional_string(std::optional<std::string>{})
      .end_object();
  // clang-format on
  EXPECT_EQ(out, R"({"type":"area-entered","at":1267650600228229401496703205376,)"
                 R"("list":[3,true,null,{},[]],"raw":{"a":1},"none":null})");
}

}  // namespace
}  // namespace qd
