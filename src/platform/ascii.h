// ASCII character helpers: digits, hexadecimal digits, case. Used where a
// protocol or format is defined on ASCII bytes alone (URLs, HTTP header names,
// JSON escapes, host names, file names); bytes outside ASCII never match and
// are never changed. Constant expressions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// These take an int so that a parser's code points (and its end marker, -1)
// pass as they are; a char passes too.
constexpr bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The value of a hexadecimal digit of either case, or -1.
constexpr int ascii_hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_ascii_hex_digit(int c) { return ascii_hex_value(c) >= 0; }

constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Whether `a` and `b` are equal once ASCII upper-case letters are lowered.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace qd
