// UTF-8 helpers for the URL parser and domain to ASCII.
//
// Decoding is lossy in the way the Encoding Standard's UTF-8 decoder is: each
// ill-formed sequence (bad lead byte, truncated sequence, overlong form,
// surrogate, value above U+10FFFF) becomes one U+FFFD. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace qd {

std::u32string utf8_decode(std::string_view bytes);
void utf8_append(std::string& out, char32_t code_point);
std::string utf8_encode(std::u32string_view code_points);
// The bytes with every ill-formed sequence replaced by U+FFFD (EF BF BD).
std::string utf8_sanitize(std::string_view bytes);

}  // namespace qd
