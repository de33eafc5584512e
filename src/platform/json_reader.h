// Strict JSON reader: one value in UTF-8 text, nothing else.
//
// Refused: a leading byte-order mark, white space other than blank, tab, line
// feed and carriage return, invalid UTF-8, raw control characters in strings,
// escapes that name a lone surrogate, numbers out of the double range (but
// where a record reader skips them), and anything but white space after the
// value. Built on nlohmann-json's SAX
// parser, which keeps its own nesting on the heap, so deep nesting never
// exhausts the stack.
// Every function takes any bytes and answers with a value or none; none of
// them throws. Stateless and safe to call from any thread.
//
// Callers: the stored registration and log path readers and the pairing
// claim's reply reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// The whole text as one JSON string, unescaped; any other value gives none.
std::optional<std::string> read_json_string(std::string_view text);

// A record of strings in either of two forms:
// - an object in which each of `keys` is present exactly once with a string
//   value (keys compared after unescaping, exactly; any order); members with
//   other keys are skipped whatever their value (a number beyond the double
//   range too), without building it, and may repeat;
// - an array of exactly keys.size() strings, in the order of `keys`.
// Gives the strings in the order of `keys`; anything else (a missing or
// repeated key, a value that is not a string, another top-level type) gives none.
std::optional<std::vector<std::string>> read_string_record(std::string_view text,
                                                           std::span<const std::string_view> keys);

// `text` with every number beyond the double range outside strings (with
// `integers_only`, every such integer) written as 0, or none when it holds no
// such number. The record reader reads such a text again (see above).
std::optional<std::string> with_huge_numbers_as_zero(std::string_view text,
                                                     bool integers_only = false);

}  // namespace qd
