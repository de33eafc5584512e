// Rewrites one JSON text into the program's compact form with the keys of every
// object in ascending byte order (a key given twice keeps its last value).
//
// Used by the event publication to turn frames into the events body. Streams
// parser events straight into the output: no tree is built, and an object whose
// keys already ascend (the engine's own) is written in one pass without sorting.
// Strings are written as append_json_string writes them; integers as they were
// written; other numbers as append_json_double writes them. Not thread-safe per
// output string; any number of calls may run at once on different strings.
#pragma once

#include <string>
#include <string_view>

namespace qd {

// Parses `text` as one JSON value, with white space (space, tab, line feed,
// carriage return) allowed before and after it and nothing else (no byte-order
// mark), and appends its rewritten form to `out`. On invalid text returns false
// and leaves `out` as it was.
bool append_compact_sorted_json(std::string& out, std::string_view text);

}  // namespace qd
