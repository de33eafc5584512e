// The log poller: once a second it reads what the game appended to
// Client.txt, keeps the newest lines, parses events, hands them to the event
// publisher when paired and broadcasts them with a log sample and a
// diagnostic frame. The post runs on the publisher's thread: a poll never
// waits on the server.
//
// Only the poller thread runs `poll_log`. Locks, one after the other: the log
// path lock (copy the path), the registration lock (a glance: paired or not),
// the runtime lock (held through the read, the line update, the parse and the
// building of the frames; `broadcast` takes the subscriber lock inside it for
// the unchanged file and for event frames of a very large unpaired read), then
// the registration lock (copy for the post), then the publisher's own mutex
// (hand-over of the body), then `broadcast` per frame.
//
// The new text is read in pieces that end at line ends, so memory stays
// bounded however large the file is; the result equals one read of the whole
// text. Bytes that are not valid UTF-8 become U+FFFD; an unfinished character
// at the very end of a read waits for the next poll.
//
// A new path reaches the poller together with its read position through
// `hand_over_log_path`: the path carries a generation, and a poll whose copied
// generation differs from the runtime's does nothing, so a poll never reads
// one file from the other file's position.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "engine/state.h"

namespace qd {

struct PollTuning {
  // Bytes read per call; a line longer than this grows the buffer to hold it.
  std::size_t read_size = 1 << 20;
  // Unpaired, event frames beyond this many bytes are broadcast during the
  // read instead of being held until its end.
  std::size_t held_frame_bytes = 4 << 20;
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

// Sleeps `interval`, polls, and again, until `stop` is requested.
void run_log_poller(DivedizizState& state, std::chrono::milliseconds interval,
                    std::stop_token stop);

// The poller thread's body: polls once a second for as long as the process lives.
void log_poller_thread(StateHandle state);

}  // namespace qd
