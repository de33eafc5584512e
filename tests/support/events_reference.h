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

// The events of `text` found as the parser's rules read, line by line and
// check by check with plain searches, none of the program's scan: the
// reference that the scan is compared against. Each object's "at" is 0.
std::vector<std::string> plain_parse_events(std::string_view text, DivedizizRuntime& runtime);

// The events body of the frames that begin "data: " and end in a blank line with
// one JSON value between; the others are skipped. Every value is written again
// compactly with the keys of each object in ascending byte order (the engine's
// own frames come out as they went in). None when no frame is kept.
std::optional<EventsBody> build_events_body(const std::vector<std::string>& frames);

// The body of `values` (compact JSON, the engine's form) as the program writes
// it; none when there is no value.
std::optional<EventsBody> events_body(const std::vector<std::string>& values);

// One object of the engine's own of each kind, as the engine writes them.
inline const std::string kAreaEnteredObject =
    R"({"area":"North Gate","at":1700000000000,"level":68,"type":"area-entered"})";
inline const std::string kAreaLoadedObject =
    R"({"area":"Old Mill","at":1700000000001,"durationMs":2500.0,"type":"area-loaded"})";
inline const std::string kPlayerDiedObject =
    R"({"at":1700000000002,"character":"Hero","type":"player-died"})";
inline const std::string kLogSampleObject =
    R"({"at":1700000000003,"lines":["a \"quoted\" line","tab\there","é"],"type":"log-sample"})";

}  // namespace qd::test
