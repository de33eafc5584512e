#include "engine/poller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "engine/parser.h"
#include "engine/pause.h"
#include "engine/server.h"
#include "engine/subscribers.h"
#include "platform/cpus.h"
#include "platform/json_writer.h"
#include "platform/mutex.h"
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

// Reads that look for a line end, back from the end of a read or on past a
// chunk's limit for the line that runs over it, take this much at a time: a
// log line is a few hundred bytes but for chat, so one step nearly always
// finds the end, and a step is small beside the 1 MiB chunk it finishes.
constexpr std::size_t kLineEndStep = 64 << 10;

// The end of the last whole line before `size`, at or after `start`; `start` when none.
std::uint64_t last_line_end(int fd, std::uint64_t start, std::uint64_t size) {
  std::string block;
  for (std::uint64_t end = size; end > start;) {
    const std::uint64_t begin = end - std::min<std::uint64_t>(end - start, kLineEndStep);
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
// stays bounded. The helper threads are this object's: they stop claiming and
// are joined when it is destroyed, however the settling ended.
//
// `mutex_` guards the chunks' results and the claim and settle counters; the
// chunk reads and scans run without it, and the poller's thread settles a
// piece (under the runtime lock it holds) without it.
class ParallelRead {
 public:
  ParallelRead(int fd, std::uint64_t start, std::uint64_t end, const PollTuning& tuning)
      : fd_(fd),
        start_(start),
        end_(end),
        chunk_(std::max<std::size_t>(tuning.chunk_size, 1)),
        chunks_(static_cast<std::size_t>((end - start + chunk_ - 1) / chunk_)),
        threads_(std::max<std::size_t>(tuning.threads, 1)),
        window_(kChunksAheadPerThread * threads_),
        done_(chunks_) {}

  ParallelRead(const ParallelRead&) = delete;
  ParallelRead& operator=(const ParallelRead&) = delete;

  ~ParallelRead() {
    {
      MutexLock lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    for (auto& helper : helpers_) helper.join();
  }

  // Starts the helpers and settles every piece in order on this thread.
  // Returns the error text of a failed read; progress holds the pieces before
  // the failure.
  std::optional<std::string> run(DivedizizState& state, DivedizizRuntime& runtime,
                                 ReadProgress& progress) {
    const std::size_t wanted = std::min(threads_, chunks_) - 1;
    for (std::size_t i = 0; i < wanted; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers; this thread does the rest
      }
    }
    std::string buffer;
    bool reserved = false;
    for (std::size_t settled = 0; settled < chunks_;) {
      auto next = take_or_claim(settled);
      if (const auto* k = std::get_if<std::size_t>(&next)) {
        work(*k, buffer);
        continue;
      }
      Chunk result = std::get<Chunk>(std::move(next));
      ++settled;
      if (result.error) return std::move(result.error);
      if (result.end_of_file) break;  // what is left is read as any read
      if (!result.piece) continue;
      if (progress.body && !reserved) {
        // Room for the whole body, judged by the first piece, so that it is built in one buffer.
        const double per_byte =
            static_cast<double>(result.piece->events.bytes() + result.piece->events.size()) /
            static_cast<double>(result.end - start_);
        progress.body->reserve(static_cast<std::size_t>(per_byte * kBodyHeadroom *
                                                        static_cast<double>(end_ - start_)));
        reserved = true;
      }
      settle_piece(state, runtime, std::move(*result.piece), progress);
      progress.position = result.end;
    }
    return std::nullopt;
  }

 private:
  // A worker may read this many chunks per thread ahead of the settling. The
  // chunks' events wait in memory until settled, so the window bounds what a
  // read holds (4 x 8 threads x the events of 1 MiB of log); with fewer, a
  // worker waits whenever one chunk takes longer than the rest (a run of long
  // lines) and the settling has not caught up.
  static constexpr std::size_t kChunksAheadPerThread = 4;
  // The events body is reserved for the first piece's events per byte times the
  // read, with this headroom for a later stretch richer in events: a regrow
  // copies the whole body and holds it twice meanwhile.
  static constexpr double kBodyHeadroom = 1.25;

  struct Chunk {
    std::optional<Piece> piece;  // none: the chunk holds no line start
    std::uint64_t end = 0;       // where its last line ends
    std::optional<std::string> error;
    bool end_of_file = false;  // the file shrank: the rest is read as any read
    bool ready = false;
  };

  // One chunk: [begin, limit) nominally; its lines begin at the first line
  // start at or after `begin` and end at the first one at or after `limit`.
  // Takes no lock.
  void read_chunk(std::size_t k, std::string& buffer, Chunk& result) const {
    const std::uint64_t begin = start_ + k * chunk_;
    const std::uint64_t limit = std::min(end_, begin + chunk_);
    const std::uint64_t from = k == 0 ? begin : begin - 1;  // the byte before tells a line start
    ReadOutcome outcome =
        read_exactly(fd_, buffer, 0, from, static_cast<std::size_t>(limit - from));
    // Its first line begins after the first line feed from the byte before `begin`.
    std::size_t first = 0;
    if (outcome == ReadOutcome::kAll && k != 0) {
      const void* newline = std::memchr(buffer.data(), '\n', buffer.size());
      first = newline
                  ? static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1
                  : buffer.size();
      if (first == buffer.size()) return;  // no line begins here
    }
    // The line that runs over `limit` is read to its end (`end_` ends a line).
    while (outcome == ReadOutcome::kAll && buffer.back() != '\n' && from + buffer.size() < end_) {
      const std::uint64_t at = from + buffer.size();
      const auto more = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - at, kLineEndStep));
      const std::size_t had = buffer.size();
      outcome = read_exactly(fd_, buffer, had, at, more);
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
  }

  // Reads and scans chunk `k`, then hands its result over.
  void work(std::size_t k, std::string& buffer) LOCKS_EXCLUDED(mutex_) {
    Chunk result;
    try {
      read_chunk(k, buffer, result);
    } catch (const std::exception& e) {  // out of memory: the read fails like any other
      result.piece.reset();
      result.error = e.what();
    }
    result.ready = true;
    {
      MutexLock lock(mutex_);
      if (result.error || result.end_of_file) stopped_ = true;
      done_[k] = std::move(result);
    }
    changed_.notify_all();
  }

  // The next chunk within the window; none when all are claimed or the read stopped.
  std::optional<std::size_t> claim() EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (stopped_ || next_ == chunks_ || next_ >= settled_ + window_) return std::nullopt;
    return next_++;
  }

  // A helper thread: claims and reads chunks until none is left or the read stops.
  void help() LOCKS_EXCLUDED(mutex_) {
    std::string buffer;
    for (;;) {
      std::optional<std::size_t> k;
      {
        MutexLock lock(mutex_);
        while (!stopped_ && next_ != chunks_ && next_ >= settled_ + window_) changed_.wait(mutex_);
        k = claim();
      }
      if (!k) return;
      work(*k, buffer);
    }
  }

  // For the settling thread: the result of chunk `settled` once it is ready,
  // or meanwhile a chunk to read itself.
  std::variant<Chunk, std::size_t> take_or_claim(std::size_t settled) LOCKS_EXCLUDED(mutex_) {
    MutexLock lock(mutex_);
    for (;;) {
      if (done_[settled].ready) {
        Chunk result = std::move(done_[settled]);
        settled_ = settled + 1;
        changed_.notify_all();  // the window moves on
        return result;
      }
      if (const auto k = claim()) return *k;
      changed_.wait(mutex_);
    }
  }

  const int fd_;
  const std::uint64_t start_;
  const std::uint64_t end_;
  const std::uint64_t chunk_;
  const std::size_t chunks_;
  const std::size_t threads_;
  const std::size_t window_;

  Mutex mutex_;
  CondVar changed_;
  std::vector<Chunk> done_ GUARDED_BY(mutex_);
  std::size_t next_ GUARDED_BY(mutex_) = 0;     // the next chunk to claim
  std::size_t settled_ GUARDED_BY(mutex_) = 0;  // chunks taken for settling
  bool stopped_ GUARDED_BY(mutex_) = false;  // a read failed or ended early, or the settling ended
  std::vector<std::jthread> helpers_;        // touched by the settling thread only
};

std::optional<std::string> read_in_parallel(DivedizizState& state, DivedizizRuntime& runtime,
                                            int fd, std::uint64_t start, std::uint64_t end,
                                            const PollTuning& tuning, ReadProgress& progress) {
  return ParallelRead(fd, start, end, tuning).run(state, runtime, progress);
}

}  // namespace

std::size_t default_poll_threads() {
  // The processors the process may use, not those of the machine: more threads
  // than that only take turns. Counted once: the count reads /proc and /sys,
  // and a poll's tuning is made afresh every second.
  static const std::size_t threads = std::clamp<std::size_t>(usable_cpus(), 1, 8);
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
    // A large read: its whole lines in chunks, on several threads where the
    // process may use several processors, the rest as any read. On one
    // processor the chunks still serve: the events body is reserved from the
    // first one, where a read of the whole in order would grow it step by step.
    if (size - start >= tuning.parallel_from) {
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
