// UTF-8 helpers for text that arrives as bytes: the game's log and stream
// requests. Bytes that are not valid UTF-8 are replaced with U+FFFD, one
// replacement for each maximal invalid subpart (the Unicode recommended
// practice), so a bad byte never swallows the bytes after it.
// Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qd {

// Length of the longest prefix of `bytes` that is valid UTF-8.
std::size_t utf8_valid_prefix(std::string_view bytes);

// Number of bytes (0 to 3) at the end of `bytes` that begin a character but
// do not finish it: what a writer that is still writing may complete later.
std::size_t utf8_incomplete_tail(std::string_view bytes);

// Appends `bytes` to `out`, replacing every invalid sequence with U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string utf8_lossy(std::string_view bytes);

// The prefix of valid UTF-8 `text` that holds at most `count` characters.
std::string_view utf8_prefix_chars(std::string_view text, std::size_t count);

}  // namespace qd
