// Compact JSON writer with byte-exact output.
//
// Keys come out in the order the caller writes them; no blank between tokens and
// no line break at the end. Strings escape '"', '\\', \b \t \n \f \r and other
// controls below U+0020 as \u00xx (lower-case hex); '/' and all non-ASCII bytes
// are written raw. Used by every part of the program that writes JSON: events,
// frames, request bodies, stored files, command replies. Not thread-safe; one
// writer per output string.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd {

// Appends `text` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view text);

// Appends a double in the program's number form: shortest round-trip digits;
// fixed notation with at least one digit after the point for 0 and for
// 1e-5 <= |x| < 1e16 (2500.0, 0.00001, -0.0); otherwise d[.ddd]e±N (1e+16,
// 1.5e-7); null for a value that is not finite.
void append_json_double(std::string& out, double value);

void append_json_uint(std::string& out, unsigned __int128 value);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // An object member's key; the value follows with one of the value calls.
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& null();
  JsonWriter& boolean(bool value);
  JsonWriter& uinteger(unsigned __int128 value);
  // A value that is already compact JSON text, written as it stands.
  JsonWriter& raw(std::string_view json);

  // Convenience: an optional string, null when absent.
  template <class Opt>
  JsonWriter& optional_string(const Opt& value) {
    return value ? string(*value) : null();
  }

 private:
  void before_value();

  std::string& out_;
  // One entry per open container: true until its first element is written.
  std::vector<bool> first_;
  bool after_key_ = false;
};

}  // namespace qd
