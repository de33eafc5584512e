// Domain to ASCII of the URL Standard, for the host parser of url.h.
//
// ASCII input takes the fast path (lower-casing only). Other input goes through
// UTS #46 processing as the URL Standard sets it up: non-transitional, no hyphen
// checks, no DNS length checks, STD3 rules off, joiners and bidi checked. The
// mapping comes from the UTS #46 table compiled in (uts46_table.inc); libidn2
// checks each mapped label (contextual joiners, bidi) and writes its A-label.
// Where libidn2 refuses a label that UTS #46 accepts (hyphens at the ends or in
// positions 3 and 4, labels over 63 bytes, symbols that IDNA2008 disallows, code
// points newer than its tables), the label is written here. Pure functions,
// safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qd {

// `domain` is UTF-8 (ill-formed sequences count as U+FFFD). None on failure.
// Forbidden domain code points are left for the host parser to check.
std::optional<std::string> domain_to_ascii(std::string_view domain);

// Punycode of RFC 3492, without the "xn--" prefix; none on overflow or bad input.
std::optional<std::string> punycode_encode(std::u32string_view label);
std::optional<std::u32string> punycode_decode(std::string_view ascii);

}  // namespace qd
