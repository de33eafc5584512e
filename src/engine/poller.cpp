#include "engine/poller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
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

// What one poll has taken from the file so far, and its frames.
struct ReadProgress {
  std::uint64_t position = 0;  // end of the bytes taken
  std::vector<std::string> frames;
  std::size_t frame_bytes = 0;
};

// Takes one piece (whole lines, or the last text of the read): lines, events.
void take_piece(DivedizizRuntime& runtime, std::string_view bytes, ReadProgress& progress) {
  std::string replaced;
  std::string_view text = bytes;
  if (utf8_valid_prefix(bytes) != bytes.size()) {
    replaced = utf8_lossy(bytes);
    text = replaced;
  }
  append_recent_lines(runtime.recent_lines, text);
  for (auto& frame : parse_events(text, runtime)) {
    progress.frame_bytes += frame.size();
    progress.frames.push_back(std::move(frame));
  }
}

// Reads from `start` to the end of the file in pieces that end at line ends.
// Returns the error text of a failed read; progress holds what was taken.
std::optional<std::string> read_new_text(DivedizizState& state, DivedizizRuntime& runtime, int fd,
                                         std::uint64_t start, std::uint64_t expected, bool unpaired,
                                         const PollTuning& tuning, ReadProgress& progress) {
  // Room for what the size query promised, and one byte to see the end.
  const std::uint64_t wanted =
      std::min<std::uint64_t>(expected + 1, std::max<std::size_t>(tuning.read_size, 16));
  std::string buffer(std::max<std::uint64_t>(wanted, 16), '\0');
  std::size_t held = 0;  // bytes in the buffer not yet taken (an unfinished line)
  progress.position = start;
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
      if (tail != 0 && (held > tail || progress.position > start)) piece = held - tail;
    } else {
      held += static_cast<std::size_t>(got);
      const void* newline = memrchr(buffer.data(), '\n', held);
      if (newline == nullptr) continue;
      piece = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data()) + 1;
    }
    if (piece != 0) {
      take_piece(runtime, std::string_view(buffer.data(), piece), progress);
      progress.position += piece;
      held -= piece;
      std::memmove(buffer.data(), buffer.data() + piece, held);
      if (unpaired && progress.frame_bytes > tuning.held_frame_bytes) {
        // Nothing will be posted: hand the frames on now rather than hold
        // the events of a whole history (the subscriber lock comes after
        // the runtime lock).
        for (auto& frame : progress.frames) broadcast(state, std::move(frame));
        progress.frames.clear();
        progress.frame_bytes = 0;
      }
    }
    if (got == 0) return std::nullopt;
  }
}

}  // namespace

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
  // Walk back from the end to the newest 20 non-empty lines.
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
  for (auto it = newest.rbegin(); it != newest.rend(); ++it) {
    recent.emplace_back(utf8_prefix_chars(*it, kLineChars));
  }
  while (recent.size() > kRecentLines) recent.pop_front();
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

  ReadProgress progress;
  std::string sample;
  std::string diagnostic_frame;
  {
    auto runtime = state.runtime.lock();
    // A new path is being handed over: its position is not set yet, or this
    // poll copied the path before it. The next poll reads the new file.
    if (runtime->log_path_generation != setting.generation) return;
    if (size < runtime->last_file_size) runtime->last_file_size = 0;
    if (size == runtime->last_file_size) {
      broadcast(state, diagnostic(*runtime));
      return;
    }
    const UniqueFd file(::open(setting.path->c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
      runtime->last_error = os_error_text(errno);
      return;
    }
    const std::uint64_t start = runtime->last_file_size;
    auto failure =
        read_new_text(state, *runtime, file.get(), start, size - start, unpaired, tuning, progress);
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

  progress.frames.push_back(std::move(sample));
  std::optional<DivedizizRegistration> registration = *state.registration.lock();
  if (registration) (void)publish_events(progress.frames, *registration);

  for (auto& frame : progress.frames) broadcast(state, std::move(frame));
  broadcast(state, std::move(diagnostic_frame));
}

void run_log_poller(DivedizizState& state, std::chrono::milliseconds interval,
                    std::stop_token stop) {
  while (pause_unless_stopped(interval, stop)) poll_log(state);
}

void log_poller_thread(StateHandle state) {
  run_log_poller(*state, std::chrono::seconds(1), std::stop_token());
}

}  // namespace qd
