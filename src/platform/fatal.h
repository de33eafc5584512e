// The one way the program ends on an error it cannot go on from: a start-up
// step that failed, a programming error met on the event loop, a hook that let
// an exception out, a poisoned lock on the command thread. Any thread may call
// it; it takes no lock of the program's.
#pragma once

#include <string_view>

namespace qd {

// The exit status of every such end.
inline constexpr int kFatalExitStatus = 101;

// Writes `reason` and a line break to standard error, then ends the process
// with kFatalExitStatus through `end_process` (process_end.h): the engine's
// workers are stopped within a short bound, and no static destructors or
// atexit handlers run.
[[noreturn]] void fatal(std::string_view reason);

}  // namespace qd
