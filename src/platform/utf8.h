// UTF-8 helpers.
//
// Decoding is lossy in the way the Encoding Standard's UTF-8 decoder is: each
// ill-formed sequence (bad lead byte, truncated sequence, overlong form,
// surrogate, value above U+10FFFF) becomes one U+FFFD. Validity follows the
// same rules. Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// Decodes the code point at `bytes[i]` and advances `i` past it, or past the
// maximal ill-formed prefix; then returns U+FFFD and sets `valid` false.
char32_t utf8_decode_one(std::string_view bytes, std::size_t& i, bool& valid);

std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);
// The bytes with every ill-formed sequence replaced by U+FFFD (EF BF BD).
std::string utf8_sanitize(std::string_view bytes);
// True when `bytes` hold no ill-formed sequence.
bool is_valid_utf8(std::string_view bytes);

}  // namespace qd
