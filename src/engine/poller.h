// The log poller: once a second it reads what the game appended to
// Client.txt, keeps the newest lines, parses events, broadcasts them with a
// log sample and a diagnostic frame, and hands the events body to the event
// publisher when paired. The post runs on the publisher's thread: a poll never
// waits on the server. While the bodies waiting for the server are over the
// publisher's bound, a poll reads nothing and sends the diagnostic frame, as
// for an unchanged file; the new text waits in the file at the read position
// and is read once the publisher has room (back-pressure, not loss).
//
// Only the poller thread runs `poll_log`. Locks, one after the other: the log
// path lock (copy the path), the registration lock (a glance: paired or not),
// the publisher's own mutex (a glance: room or not), the runtime lock (held through the read, the
// line update, the parse, the building of the body and frames and the broadcast of the event
// frames, so `broadcast` takes the subscriber lock inside it; also for the diagnostic frame of an
// unchanged file), then the registration lock (copy for the post), then the publisher's own mutex
// (hand-over of the body), then `broadcast` for the log sample and the diagnostic frame.
//
// The new text is read in pieces that end at line ends, and the event frames
// of each piece go out as soon as it is parsed, so memory stays bounded
// however large the file is (but for the events body, which holds every event
// of the read); the result equals one read of the whole text. A large read
// takes its whole lines on several threads: workers read and scan chunks of
// the file, each into a buffer of its own, and the poller's thread settles the
// pieces against the runtime in file order (see `settle_events`). Bytes that
// are not valid UTF-8 become U+FFFD; an unfinished character at the very end
// of a read waits for the next poll.
//
// A new path reaches the poller together with its read position through
// `hand_over_log_path`: the path carries a generation, and a poll whose copied
// generation differs from the runtime's does nothing, so a poll never reads
// one file from the other file's position.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace qd {

// One thread per processor that the process may use (its affinity mask and
// cgroup CPU quota), at most 8.
std::size_t default_poll_threads();

struct PollTuning {
  // Bytes read per call; a line longer than this grows the buffer to hold it.
  std::size_t read_size = 1 << 20;
  // A read of at least this many bytes takes its whole lines on `threads`
  // threads (the poller's own among them), `chunk_size` bytes to a piece.
  std::uint64_t parallel_from = 8 << 20;
  std::size_t chunk_size = 1 << 20;
  std::size_t threads = default_poll_threads();
};

void poll_log(DivedizizState& state, const PollTuning& tuning = {});

// "event: diagnostic\ndata: {...}\n\n" with "lastPollAt" = now. Takes no lock:
// the caller holds the runtime lock.
std::string diagnostic(const DivedizizRuntime& runtime);

// "data: {"at":..,"lines":[..],"type":"log-sample"}\n\n". Takes no lock.
std::string log_sample(const DivedizizRuntime& runtime);

// Appends the non-empty lines of `text` (each cut to 800 characters) to
// `recent`, keeping the newest 20. Only the newest lines of the text are looked at.
void append_recent_lines(std::deque<std::string>& recent, std::string_view text);

// Sets a new log path and resets the read position and pending level with
// it: the log path lock, then the runtime lock, one after the other.
void hand_over_log_path(DivedizizState& state, std::filesystem::path path);

// The poller thread's pause between polls.
inline constexpr std::chrono::seconds kPollInterval{1};

// Sleeps `interval`, polls, and again, until `stop` is requested (the engine's
// stop, engine.h). A poll that has begun runs to its end.
void run_log_poller(DivedizizState& state, std::chrono::milliseconds interval,
                    std::stop_token stop);

}  // namespace qd
