// Base64 of RFC 4648: the standard alphabet with padding, and the URL-safe
// alphabet without padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qd {

std::string base64_encode(std::string_view bytes);
std::string base64url_encode_unpadded(std::string_view bytes);
// Strict decoding of the standard alphabet with padding: a length that is not a
// multiple of 4, a character outside the alphabet, misplaced padding or
// non-zero bits in the last character's unused part give none.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace qd
