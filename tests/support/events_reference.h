// The tests' references for the engine's events: the parser in one call and the
// events body of any frames, which the tests and fuzz targets compare the
// program against, and the program's own body builder over values given whole.
//
// The program runs neither reference: the poller scans pieces of a read
// (`scan_events`, on several threads), settles them in order (`settle_events`)
// and writes the body from the engine's own objects (`EventsBodyWriter`),
// which are already in the form the general rewrite gives. Any thread; no lock
// (the caller owns the runtime it passes).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server.h"
#include "engine/state.h"

namespace qd::test {

// The events of `text` as one scan settled against `runtime`: one frame
// ("data: " + JSON + "\n\n") per event, in order.
std::vector<std::string> parse_events(std::string_view text, DivedizizRuntime& runtime);

// The events body of the frames that begin "data: " and end in a blank line with
// one JSON value between; the others are skipped. Every value is written again
// compactly with the keys of each object in ascending byte order (the engine's
// own frames come out as they went in). None when no frame is kept.
std::optional<EventsBody> build_events_body(const std::vector<std::string>& frames);

// The body of `values` (compact JSON, the engine's form) as the program writes
// it; none when there is no value.
std::optional<EventsBody> events_body(const std::vector<std::string>& values);

}  // namespace qd::test
