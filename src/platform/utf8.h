// UTF-8 helpers for text that arrives as bytes: the game's log, stream
// requests, URLs, stored files. Bytes that are not valid UTF-8 are replaced
// with U+FFFD, one replacement for each maximal invalid subpart (the Unicode
// recommended practice, as the Encoding Standard's decoder does), so a bad byte
// never swallows the bytes after it. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// Length of the well-formed sequence at `p` (whose first byte is 0x80 or
// above) within the `left` bytes there, or 0: overlong forms, surrogates and
// code points above U+10FFFF are refused. Inline for the JSON scanner's loop.
inline std::size_t utf8_sequence_length(const unsigned char* p, std::size_t left) {
  const unsigned char c = p[0];
  const auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) {
  return utf8_valid_prefix(bytes) == bytes.size();
}

// Number of bytes (0 to 3) at the end of `bytes` that begin a character but
// do not finish it: what a writer that is still writing may complete later.
std::size_t utf8_incomplete_tail(std::string_view bytes);

// Appends `bytes` to `out`, replacing every invalid sequence with U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// The prefix of valid UTF-8 `text` that holds at most `count` characters.
std::string_view utf8_prefix_chars(std::string_view text, std::size_t count);

// Decodes the code point at `bytes[i]` and advances `i` past it, or past the
// maximal invalid subpart; then returns U+FFFD and sets `valid` false.
char32_t utf8_decode_one(std::string_view bytes, std::size_t& i, bool& valid);
std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);

}  // namespace qd
