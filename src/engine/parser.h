// The game-event parser: turns new text of Client.txt into event frames.
//
// Recognition is plain, case-sensitive substring search for a fixed set of
// markers; the time stamps of the log are not read. One pass finds the lines
// that hold a marker; only those lines are examined further, since a line
// without any marker gives no event and changes nothing.
//
// The caller (the log poller) holds the runtime lock for the whole call; the
// parser takes no lock itself. It never fails: text that matches nothing
// gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace qd {

// Splits `text` into lines at each "\n" (a "\r" right before it goes with
// it; the text after the last "\n" keeps a trailing "\r"), runs the level,
// area, loading, focus and death checks on each line, updates the runtime's
// pending level, last area, area event count and stored area and focus
// events, and returns one frame ("data: " + JSON + "\n\n") per event in order.
std::vector<std::string> parse_events(std::string_view text, DivedizizRuntime& runtime);

// Parts of the checks, exposed for tests.
namespace parse_detail {
// "+7" and "0068" pass; a blank, a "-", a value above 4294967295 do not.
std::optional<std::uint32_t> parse_level(std::string_view text);
// The duration grammar of the loading check, in seconds.
std::optional<double> parse_seconds(std::string_view text);
}  // namespace parse_detail

}  // namespace qd
