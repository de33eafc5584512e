#include "engine/poller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/parser.h"
#include "engine/pause.h"
#include "engine/server.h"
#include "engine/subscribers.h"
#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"

namespace qd {

namespace {

constexpr std::size_t kRecentLines = 20;
constexpr std::size_t kLineChars = 800;

void record_error(DivedizizState& state, std::string text) {
  state.runtime.lock()->last_error = std::move(text);
}

// The newest non-empty lines of `text` (at most 20), oldest first, each cut to 800 characters.
std::vector<std::string> newest_lines(std::string_view text) {
  std::vector<std::string_view> newest;
  std::size_t end = text.size();
  bool ended_by_newline = false;
  if (end != 0 && text[end - 1] == '\n') {
    --end;
    ended_by_newline = true;
  }
  for (;;) {
    const void* newline = end == 0 ? nullptr : memrchr(text.data(), '\n', end);
    const std::size_t start =
        newline ? static_cast<std::size_t>(static_cast<const char*>(newline) - text.data()) + 1 : 0;
    std::string_view line = text.substr(start, end - start);
    if (ended_by_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) {
      newest.push_back(line);
      if (newest.size() == kRecentLines) break;
    }
    if (!newline) break;
    end = start - 1;
    ended_by_newline = true;
  }
  std::vector<std::string> out;
  out.reserve(newest.size());
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
    out.emplace_back(utf8_prefix_chars(*it, kLineChars));
  }
  return out;
}

// The JSON object of a "data: {...}\n\n" frame.
std::string_view frame_json(std::string_view frame) {
  constexpr std::string_view kHead = "data: ";
  constexpr std::string_view kEnd = "\n\n";
  return frame.substr(kHead.size(), frame.size() - kHead.size() - kEnd.size());
}

void append_lines(std::deque<std::string>& recent, std::vector<std::string> lines) {
  for (auto& line : lines) recent.push_back(std::move(line));
  while (recent.size() > kRecentLines) recent.pop_front();
}

// What one piece of new text (whole lines, or the last text of a read) gives
// before it is settled against the runtime. Built on any thread.
struct Piece {
  ParsedEvents events;
  std::vector<std::string> lines;
};

Piece take_text(std::string_view bytes) {
  std::string replaced;
  std::string_view text = bytes;
  if (!is_valid_utf8(bytes)) {
    replaced = utf8_lossy(bytes);
    text = replaced;
  }
  return Piece{scan_events(text), newest_lines(text)};
}

// What one poll has taken from the file so far.
struct ReadProgress {
  std::uint64_t position = 0;  // end of the bytes taken
  // The events body, built as the pieces are settled (when it may be posted).
  std::optional<EventsBodyWriter> body;
};

// Each event as a frame to `broadcast`. With no stream connection joined the
// frames are not built: one that joins meanwhile gets the frames from the
// next piece on, as if it had joined a moment later.
void broadcast_events(DivedizizState& state, const ParsedEvents& events) {
  if (events.size() == 0 || state.subscribers.lock()->empty()) return;
  // Each frame is written once, into the shared text every queue holds.
  std::vector<Frame> frames;
  frames.reserve(events.size());
  events.for_each([&](std::string_view object) {
    frames.push_back(Frame({"data: ", object, "\n\n"}));
  });
  broadcast(state, frames);  // one batch: the subscriber lock once
}

// Settles a piece in order: the runtime, the body, and its frames go out at
// once, so that no read holds the frames of a whole history (the subscriber
// lock comes after the runtime lock).
void settle_piece(DivedizizState& state, DivedizizRuntime& runtime, Piece piece,
                  ReadProgress& progress) {
  settle_events(piece.events, runtime);
  append_lines(runtime.recent_lines, std::move(piece.lines));
  if (progress.body) {
    piece.events.for_each_run(
        [&](std::string_view run, std::size_t n) { progress.body->add(run, n); });
  }
  broadcast_events(state, piece.events);
}

// Reads from `progress.position` to the end of the file in pieces that end at
// line ends; the poll's read began at `first`. Returns the error text of a
// failed read; progress holds what was taken.
std::optional<std::string> read_new_text(DivedizizState& state, DivedizizRuntime& runtime, int fd,
                                         std::uint64_t first, std::uint64_t expected,
                                         const PollTuning& tuning, ReadProgress& progress) {
  // Room for what the size query promised, and one byte to see the end.
  const std::uint64_t wanted =
      std::min<std::uint64_t>(expected + 1, std::max<std::size_t>(tuning.read_size, 16));
  std::string buffer(std::max<std::uint64_t>(wanted, 16), '\0');
  std::size_t held = 0;  // bytes in the buffer not yet taken (an unfinished line)
  for (;;) {
    if (held == buffer.size()) buffer.resize(buffer.size() * 2);  // a line longer than the buffer
    const ssize_t got = ::pread(fd, buffer.data() + held, buffer.size() - held,
                                static_cast<off_t>(progress.position + held));
    if (got < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    std::size_t piece;
    if (got == 0) {
      // End of file: the rest is the last line. An unfinished character at
      // its end waits for the next poll, unless it is all there is to read.
      piece = held;
      const std::size_t tail = utf8_incomplete_tail(std::string_view(buffer.data(), held));
      if (tail != 0 && (held > tail || progress.position > first)) piece = held - tail;
    } else {
      held += static_cast<std::size_t>(got);
      const void* newline = memrchr(buffer.data(), '\n', held);
      if (newline == nullptr) continue;
      piece = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
    }
    if (piece != 0) {
      settle_piece(state, runtime, take_text(std::string_view(buffer.data(), piece)), progress);
      progress.position += piece;
      held -= piece;
      std::memmove(buffer.data(), buffer.data() + piece, held);
    }
    if (got == 0) return std::nullopt;
  }
}

// Reads all of [at, at + size) into `buffer` from `from` on.
enum class ReadOutcome { kAll, kEndOfFile, kFailed /* errno says why */ };
ReadOutcome read_exactly(int fd, std::string& buffer, std::size_t from, std::uint64_t at,
                         std::size_t size) {
  buffer.resize(from + size);
  while (size != 0) {
    const ssize_t got = ::pread(fd, buffer.data() + from, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadOutcome::kFailed;
    if (got == 0) return ReadOutcome::kEndOfFile;  // the file shrank under the read
    from += static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
    size -= static_cast<std::size_t>(got);
  }
  return ReadOutcome::kAll;
}

// The end of the last whole line before `size`, at or after `start`; `start` when none.
std::uint64_t last_line_end(int fd, std::uint64_t start, std::uint64_t size) {
  std::string block;
  for (std::uint64_t end = size; end > start;) {
    const std::uint64_t begin = end - std::min<std::uint64_t>(end - start, 64 << 10);
    if (read_exactly(fd, block, 0, begin, static_cast<std::size_t>(end - begin)) !=
        ReadOutcome::kAll) {
      return start;
    }
    if (const void* newline = memrchr(block.data(), '\n', block.size())) {
      return begin + static_cast<std::uint64_t>(static_cast<const char*>(newline) - block.data()) +
             1;
    }
    end = begin;
  }
  return start;
}

// Reads the whole lines [start, end) on several threads: the range is cut into
// chunks, each worker reads a chunk into a buffer of its own and takes the
// lines that begin in it (reading on to the end of its last line), and the
// poller's thread, itself one of the workers, settles the pieces in order.
// Workers stay within a window of chunks ahead of the settling, so memory
// stays bounded. Returns the error text of a failed read; progress
// holds the pieces before the failure.
std::optional<std::string> read_in_parallel(DivedizizState& state, DivedizizRuntime& runtime,
                                            int fd, std::uint64_t start, std::uint64_t end,
                                            const PollTuning& tuning, ReadProgress& progress) {
  const std::uint64_t chunk = std::max<std::size_t>(tuning.chunk_size, 1);
  const std::size_t chunks = static_cast<std::size_t>((end - start + chunk - 1) / chunk);
  const std::size_t window = 4 * std::max<std::size_t>(tuning.threads, 1);
  struct Done {
    std::optional<Piece> piece;  // none: the chunk holds no line start
    std::uint64_t end = 0;       // where its last line ends
    std::optional<std::string> error;
    bool end_of_file = false;  // the file shrank: the rest is read as any read
    bool ready = false;
  };
  std::vector<Done> done(chunks);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;     // the next chunk to claim
  std::size_t settled = 0;  // chunks settled so far
  bool stopped = false;     // a read failed or ended early, or the settling stopped

  // One chunk: [begin, limit) nominally; its lines begin at the first line
  // start at or after `begin` and end at the first one at or after `limit`.
  const auto read_chunk = [&](std::size_t k, std::string& buffer, Done& result) {
    const std::uint64_t begin = start + k * chunk;
    const std::uint64_t limit = std::min(end, begin + chunk);
    const std::uint64_t from = k == 0 ? begin : begin - 1;  // the byte before tells a line start
    ReadOutcome outcome = read_exactly(fd, buffer, 0, from, static_cast<std::size_t>(limit - from));
    // Its first line begins after the first line feed from the byte before `begin`.
    std::size_t first = 0;
    if (outcome == ReadOutcome::kAll && k != 0) {
      const void* newline = std::memchr(buffer.data(), '\n', buffer.size());
      first = newline
                  ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1
                  : buffer.size();
      if (first == buffer.size()) return;  // no line begins here
    }
    // The line that runs over `limit` is read to its end (`end` ends a line).
    while (outcome == ReadOutcome::kAll && buffer.back() != '\n' && from + buffer.size() < end) {
      const std::uint64_t at = from + buffer.size();
      const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(end - at, 64 << 10));
      const std::size_t had = buffer.size();
      outcome = read_exactly(fd, buffer, had, at, more);
      const void* newline = std::memchr(buffer.data() + had, '\n', more);
      if (outcome == ReadOutcome::kAll && newline) {
        buffer.resize(static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) +
                      1);
      }
    }
    if (outcome == ReadOutcome::kFailed) {
      result.error = os_error_text(errno);
    } else if (outcome == ReadOutcome::kEndOfFile) {
      result.end_of_file = true;
    } else {
      result.piece = take_text(std::string_view(buffer).substr(first));
      result.end = from + buffer.size();
    }
  };
  const auto work = [&](std::size_t k, std::string& buffer) {
    Done result;
    try {
      read_chunk(k, buffer, result);
    } catch (const std::exception& e) {  // out of memory: the read fails like any other
      result.piece.reset();
      result.error = e.what();
    }
    std::lock_guard lock(mutex);
    result.ready = true;
    if (result.error || result.end_of_file) stopped = true;
    done[k] = std::move(result);
    changed.notify_all();
  };
  // Claims the next chunk within the window; none when all are claimed or a read failed.
  const auto claim = [&](std::unique_lock<std::mutex>&) -> std::optional<std::size_t> {
    if (stopped || next == chunks || next >= settled + window) return std::nullopt;
    return next++;
  };
  const auto helper = [&] {
    std::string buffer;
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopped || next == chunks || next < settled + window; });
      const auto k = claim(lock);
      if (!k) return;
      lock.unlock();
      work(*k, buffer);
      lock.lock();
    }
  };

  std::vector<std::jthread> helpers;
  // However the settling ends (an error escaping it among the ways), the
  // helpers stop claiming before they are joined.
  struct StopHelpers {
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stopped;
    ~StopHelpers() {
      {
        std::lock_guard lock(mutex);
        stopped = true;
      }
      changed.notify_all();
    }
  } stop_helpers{mutex, changed, stopped};
  const std::size_t wanted = std::min(std::max<std::size_t>(tuning.threads, 1), chunks) - 1;
  for (std::size_t i = 0; i < wanted; ++i) {
    try {
      helpers.emplace_back(helper);
    } catch (const std::system_error&) {
      break;  // fewer helpers; this thread does the rest
    }
  }

  std::optional<std::string> error;
  std::string buffer;
  bool reserved = false;
  std::unique_lock lock(mutex);
  while (settled < chunks) {
    if (done[settled].ready) {
      Done result = std::move(done[settled]);
      ++settled;
      changed.notify_all();  // the window moves on
      if (result.error) {
        error = std::move(result.error);
        break;
      }
      if (result.end_of_file) break;  // what is left is read as any read
      if (!result.piece) continue;
      lock.unlock();
      if (progress.body && !reserved) {
        // Room for the whole body, judged by the first piece, so that it is built in one buffer.
        const double per_byte =
            static_cast<double>(result.piece->events.bytes() + result.piece->events.size()) /
            static_cast<double>(result.end - start);
        progress.body->reserve(
            static_cast<std::size_t>(per_byte * 1.25 * static_cast<double>(end - start)));
        reserved = true;
      }
      settle_piece(state, runtime, std::move(*result.piece), progress);
      progress.position = result.end;
      lock.lock();
    } else if (const auto k = claim(lock)) {
      lock.unlock();
      work(*k, buffer);
      lock.lock();
    } else {
      changed.wait(lock);
    }
  }
  return error;
}

}  // namespace

std::size_t default_poll_threads() {
  // Counted once: the library reads the count from /sys at every call, and a
  // poll's tuning is made afresh every second.
  static const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8);
  return threads;
}

std::string diagnostic(const DivedizizRuntime& runtime) {
  std::string out = "event: diagnostic\ndata: ";
  // clang-format off
  JsonWriter(out)
      .begin_object()
      .key("areaEventCount").uinteger(runtime.area_event_count)
      .key("lastArea").optional_string(runtime.last_area)
      .key("lastError").optional_string(runtime.last_error)
      .key("lastFileSize").uinteger(runtime.last_file_size)
      .key("lastLogChangeAt").null()
      .key("lastPollAt").uinteger(now_millis())
      .key("startedAt").uinteger(runtime.started_at)
      .end_object();
  // clang-format on
  out.append("\n\n");
  return out;
}

std::string log_sample(const DivedizizRuntime& runtime) {
  std::string out = "data: ";
  JsonWriter json(out);
  json.begin_object().key("at").uinteger(now_millis()).key("lines").begin_array();
  for (const auto& line : runtime.recent_lines) json.string(line);
  json.end_array().key("type").string("log-sample").end_object();
  out.append("\n\n");
  return out;
}

void append_recent_lines(std::deque<std::string>& recent, std::string_view text) {
  append_lines(recent, newest_lines(text));
}

void hand_over_log_path(DivedizizState& state, std::filesystem::path path) {
  std::uint64_t generation;
  {
    auto setting = state.log_path.lock();
    setting->path = std::move(path);
    generation = ++setting->generation;
  }
  auto runtime = state.runtime.lock();
  runtime->last_file_size = 0;
  runtime->pending_level.reset();
  runtime->log_path_generation = std::max(runtime->log_path_generation, generation);
}

void poll_log(DivedizizState& state, const PollTuning& tuning) {
  const LogPathSetting setting = state.log_path.copy();
  if (!setting.path) return;

  struct stat status;
  if (::stat(setting.path->c_str(), &status) != 0) {
    record_error(state, os_error_text(errno));
    return;
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const bool unpaired = !state.registration.lock()->has_value();
  // Back-pressure: while the bodies waiting for the server are over their
  // bound, no new text is read; it waits in the file, at its read position.
  const bool publisher_has_room = state.publisher.has_room();

  ReadProgress progress;
  std::string sample;
  std::string diagnostic_frame;
  {
    auto runtime = state.runtime.lock();
    // A new path is being handed over: its position is not set yet, or this
    // poll copied the path before it. The next poll reads the new file.
    if (runtime->log_path_generation != setting.generation) return;
    if (size < runtime->last_file_size) runtime->last_file_size = 0;
    if (size == runtime->last_file_size || !publisher_has_room) {
      broadcast(state, diagnostic(*runtime));
      return;
    }
    const UniqueFd file(::open(setting.path->c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
      runtime->last_error = os_error_text(errno);
      return;
    }
    const std::uint64_t start = runtime->last_file_size;
    progress.position = start;
    // The body is built as the text is read; not for a large read while not
    // paired (a pairing made meanwhile posts the sample only).
    if (!unpaired || size - start < tuning.parallel_from) progress.body.emplace();
    std::optional<std::string> failure;
    // A large read: its whole lines on several threads, the rest as any read.
    if (size - start >= tuning.parallel_from && tuning.threads > 1) {
      const std::uint64_t lines_end = last_line_end(file.get(), start, size);
      if (lines_end > start) {
        failure = read_in_parallel(state, *runtime, file.get(), start, lines_end, tuning, progress);
      }
    }
    if (!failure) {
      failure = read_new_text(state, *runtime, file.get(), start,
                              size - std::min(size, progress.position), tuning, progress);
    }
    if (failure) {
      runtime->last_error = std::move(*failure);
      // Nothing taken: the poll failed as a whole. Otherwise what was taken
      // stays taken, so that no byte is read twice, and is sent below.
      if (progress.position == start) return;
    }
    runtime->last_file_size = progress.position;
    sample = log_sample(*runtime);
    diagnostic_frame = diagnostic(*runtime);
  }

  // The event frames went out as the text was read; the post goes to the
  // publisher's thread.
  if (std::optional<DivedizizRegistration> registration = state.registration.copy()) {
    if (!progress.body) progress.body.emplace();
    progress.body->add(frame_json(sample));
    state.publisher.submit(*std::move(*progress.body).finish(), std::move(*registration));
  }
  std::vector<std::string> last;
  last.reserve(2);
  last.push_back(std::move(sample));
  last.push_back(std::move(diagnostic_frame));
  broadcast(state, std::move(last));
}

void run_log_poller(DivedizizState& state, std::chrono::milliseconds interval,
                    std::stop_token stop) {
  while (pause_unless_stopped(interval, stop)) poll_log(state);
}

}  // namespace qd
