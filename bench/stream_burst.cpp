// A first read of a large Client.txt served to many stream clients at once.
//
// The engine's accept loop runs in this process; the clients are child
// processes (this program again, with --client), so that the peak resident
// memory printed is the serving side's alone. Ten clients read everything
// and one never reads. After the log path is set, one poll reads the whole
// log (not paired: no server); then a diagnostic frame goes out once a second
// until the silent client has been dropped, and an end frame closes the run.
// Every reading client reports its frames, bytes and a hash of the bytes;
// they must all equal those of an in-process subscriber that saw every
// broadcast.
//
// Usage: bench_stream_burst [Client.txt] [reading clients]
//   (default: a generated 1 GiB log, 10 reading clients)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/poller.h"
#include "engine/subscribers.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kToken(43, 'B');
const std::string kEndFrame = "data: {\"type\":\"bench-end\"}\n\n";
const std::string kReadDoneFrame = "data: {\"type\":\"bench-read-done\"}\n\n";

// Frames after the first two (diagnostic and log sample), up to the end frame.
struct Tally {
  unsigned long long frames = 0;
  unsigned long long bytes = 0;
  unsigned long long hash = 1469598103934665603ull;  // FNV-1a
  bool ended = false;
  // What came before the marker that follows the first read.
  unsigned long long read_frames = 0;
  unsigned long long read_bytes = 0;
  long long read_done_at = 0;  // steady clock, ns: the same clock in every process

  void add(std::string_view frame) {
    if (frame == kReadDoneFrame) {
      read_frames = frames;
      read_bytes = bytes;
      read_done_at =
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
              .count();
    }
    ++frames;
    bytes += frame.size();
    for (unsigned char c : frame) hash = (hash ^ c) * 1099511628211ull;
    if (frame == kEndFrame) ended = true;
  }
};

// A stream request on a new connection, or -1.
int request_stream(int port, int receive_buffer) {
  const int fd = qd::bench::connect_loopback(port, receive_buffer);
  const std::string request = "GET /events?token=" + kToken + " HTTP/1.1\r\n\r\n";
  if (fd >= 0) (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  return fd;
}

// The child: reads until the end frame or the close, then prints its tally.
int run_client(int port, bool reads) {
  const int fd = request_stream(port, reads ? 0 : 4096);
  if (fd < 0) return 1;
  if (!reads) {
    ::pause();  // never reads; ended by the parent
    return 0;
  }
  Tally tally;
  std::string carry;
  std::size_t skip_head = qd::kStreamHead.size();
  int first_frames = 2;
  std::vector<char> buffer(1 << 16);
  while (!tally.ended) {
    const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    carry.append(buffer.data(), static_cast<std::size_t>(got));
    std::size_t at = 0;
    if (skip_head) {
      const std::size_t n = std::min(skip_head, carry.size());
      skip_head -= n;
      at = n;
    }
    for (std::size_t end; (end = carry.find("\n\n", at)) != std::string::npos; at = end + 2) {
      const std::string_view frame(carry.data() + at, end + 2 - at);
      if (first_frames > 0) {
        --first_frames;
      } else {
        tally.add(frame);
      }
    }
    carry.erase(0, at);
  }
  std::printf("%llu %llu %llu %d %lld\n", tally.frames, tally.bytes, tally.hash,
              tally.ended ? 1 : 0, tally.read_done_at);
  return 0;
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
};

Child spawn_client(const char* self, int port, bool reads) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string port_text = std::to_string(port);
  const char* argv[] = {self, "--client", port_text.c_str(), reads ? "read" : "silent", nullptr};
  Child child;
  if (posix_spawn(&child.pid, self, &actions, nullptr, const_cast<char* const*>(argv), environ) !=
      0)
    child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.out = pipe_fds[0];
  return child;
}

std::string read_all(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(got));
  ::close(fd);
  return out;
}

std::size_t joined(qd::DivedizizState& state) { return state.subscribers.lock()->size(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--client") == 0)
    return run_client(std::atoi(argv[2]), std::strcmp(argv[3], "read") == 0);

  std::string path = argc > 1 ? argv[1] : "/tmp/qd-bench-stream-burst/Client.txt";
  const int readers = argc > 2 ? std::atoi(argv[2]) : 10;
  if (argc <= 1) qd::bench::ensure_log(path, 1ull << 30);
  const double log_mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  qd::bench::InProcessStream stream(kToken);
  const auto& state = stream.state;
  const int port = stream.port;

  // The reference: an in-process subscriber that sees every broadcast.
  auto [sender, receiver] = qd::make_frame_queue();
  qd::join(*state, std::move(sender), 0);
  Tally reference;
  std::thread reference_reader([&, receiver = std::move(receiver)]() mutable {
    std::string frame;
    while (!reference.ended && receiver.receive(60s, frame) == qd::FrameReceiver::Outcome::kFrame)
      reference.add(frame);
  });

  std::vector<Child> children;
  for (int i = 0; i < readers; ++i) children.push_back(spawn_client(argv[0], port, true));
  const Child silent = spawn_client(argv[0], port, false);
  const std::size_t everyone = static_cast<std::size_t>(readers) + 2;
  while (joined(*state) < everyone) std::this_thread::sleep_for(10ms);

  const long idle = qd::bench::status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto start = Clock::now();
  std::atomic<double> silent_dropped_s{-1};
  std::jthread watcher([&](std::stop_token stop) {
    for (; !stop.stop_requested(); std::this_thread::sleep_for(10ms)) {
      if (joined(*state) < everyone) {
        silent_dropped_s = std::chrono::duration<double>(Clock::now() - start).count();
        return;
      }
    }
  });
  qd::hand_over_log_path(*state, path);
  qd::poll_log(*state);
  const double poll_s = std::chrono::duration<double>(Clock::now() - start).count();
  qd::broadcast(*state, kReadDoneFrame);

  // The poller's once-a-second frame, until the silent client is gone.
  const auto read_end = Clock::now();
  while (silent_dropped_s < 0 && Clock::now() - read_end < 60s) {
    std::this_thread::sleep_for(1s);
    qd::poll_log(*state);
  }
  watcher.request_stop();
  watcher.join();
  qd::broadcast(*state, kEndFrame);
  reference_reader.join();

  int complete = 0;
  long long last_read_done = 0;
  for (const Child& child : children) {
    const std::string report = read_all(child.out);
    unsigned long long frames = 0, bytes = 0, hash = 0;
    int ended = 0;
    long long read_done_at = 0;
    std::sscanf(report.c_str(), "%llu %llu %llu %d %lld", &frames, &bytes, &hash, &ended,
                &read_done_at);
    last_read_done = std::max(last_read_done, read_done_at);
    ::waitpid(child.pid, nullptr, 0);
    const bool same =
        ended && frames == reference.frames && bytes == reference.bytes && hash == reference.hash;
    complete += same ? 1 : 0;
    if (!same)
      std::printf("  a reading client got %llu frames, %llu bytes%s\n", frames, bytes,
                  ended ? "" : ", closed before the end");
  }
  const double all_s =
      static_cast<double>(
          last_read_done -
          std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count()) /
      1e9;
  const long peak = qd::bench::status_kib("VmHWM:");
  ::kill(silent.pid, SIGTERM);
  ::waitpid(silent.pid, nullptr, 0);
  ::close(silent.out);

  const double frame_mib = static_cast<double>(reference.read_bytes) / (1 << 20);
  const double growth_mib = static_cast<double>(peak - idle) / 1024.0;
  std::printf("log %.1f MB, first read %.2f s: %llu frames, %.1f MiB of frames\n", log_mb, poll_s,
              reference.read_frames, frame_mib);
  std::printf(
      "reading clients with every frame in order: %d of %d (the last had the first read %.1f s "
      "after the path was set)\n",
      complete, readers, all_s);
  if (joined(*state) == everyone)
    std::printf("silent client: still joined 60 s after the first read\n");
  else
    std::printf("silent client: dropped %.1f s after the path was set\n", silent_dropped_s.load());
  std::printf(
      "resident memory: idle %ld KiB, peak %ld KiB; growth %.1f MiB = %.2f x the frames "
      "(limit 2)\n",
      idle, peak, growth_mib, growth_mib / frame_mib);
  std::fflush(stdout);
  std::_Exit(0);  // the connection threads are detached
}
