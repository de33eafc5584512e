// Unicode helpers for text the player types: trimming by the White_Space
// property and upper-casing by the full case mapping, independent of locale.
#pragma once

#include <string>
#include <string_view>

namespace qd {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// `text` without White_Space code points at either end. Invalid UTF-8 is kept.
std::string_view trim_unicode_white_space(std::string_view text);

// Full upper-case mapping (special casing included: "ß" → "SS", "ﬀ" → "FF"),
// never the user's locale. Invalid UTF-8 bytes are kept as they are.
std::string to_upper_full(std::string_view text);

}  // namespace qd
