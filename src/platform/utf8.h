// UTF-8 validity as the Unicode standard defines it: no overlong forms, no
// encoded surrogates, nothing above U+10FFFF, no truncated sequence. Used where
// bytes from outside (a file, a decrypted token) must be text.
#pragma once

#include <string_view>

namespace qd {

bool is_valid_utf8(std::string_view bytes);

}  // namespace qd
