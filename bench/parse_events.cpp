// The first read of a large Client.txt, as a paired player waits for it: from
// the start of the first poll to the events request at the stand-in Quorin
// server (the whole file read and parsed, the frames held, the body built and
// posted), beside GNU grep counting the lines that hold one of the six
// markers below and `cat` to /dev/null, over the same file, in the same run.
// Beside it, the poll's own time: from the same start to the moment the poll
// has handed its body to the publisher, without the post and the server's
// receive (on the same CPUs when pinned, a large body's receive is a good part
// of the first figure). Also the peak resident memory of that poll over the idle level, the
// parser's own throughput on text in memory, and the body's size.
//
// Each poll runs in a child process of its own (this program with --child),
// so that its memory is measured alone and the stand-in server, which keeps
// what it receives, stays in this process.
//
// Usage: bench_parse_events [--runs N] [--against OTHER_BENCH] [--log KIND | Client.txt]
//   (default: a generated 1 GiB log, 5 runs). KIND picks the generated log:
//   realistic (the default), long-chat or events (log_gen.h), 512 MiB each
//   for the last two. With --against, the poll of
//   OTHER_BENCH's build (an earlier engine) runs in turn with this one's and
//   both are printed with their ratio.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/parser.h"
#include "engine/poller.h"
#include "engine/server.h"
#include "log_gen.h"
#include "support/quorin_server.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kMarkers[] = {"Generating level ",  "You have entered ", "[SCENE] Set Source [",
                                "[LOADING SCREEN] (", "[WINDOW] ",         "] : "};

std::int64_t monotonic_ns() {
  timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The child: one paired first poll; prints "<start ns> <idle KiB> <peak KiB>
// <poll's end ns> <page faults of the poll>", the end when the poll has handed
// its body to the publisher (the post and the server's receive come after).
int child(const char* log, const char* url) {
  qd::DivedizizState state;
  *state.registration.lock() = qd::DivedizizRegistration{url, "bench-device", "bench-token"};
  qd::hand_over_log_path(state, log);
  // As the program's heartbeat has done by then: the HTTP client is set up.
  (void)qd::send_heartbeat(*state.registration.copy());
  const long idle = qd::bench::status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const std::int64_t start = monotonic_ns();
  const long faults = minor_faults();
  qd::poll_log(state);
  const std::int64_t polled = monotonic_ns();
  const long poll_faults = minor_faults() - faults;
  state.publisher.wait_until_idle();
  std::printf("%lld %ld %ld %lld %ld\n", static_cast<long long>(start), idle,
              qd::bench::status_kib("VmHWM:"), static_cast<long long>(polled), poll_faults);
  return 0;
}

// Runs `argv` with standard output to `out` (a file path, or nullptr for
// /dev/null); returns the wall time from spawn to exit in seconds.
double run_process(const std::vector<std::string>& args, const char* out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out ? out : "/dev/null",
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::perror(argv[0]);
    std::exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  return took;
}

struct PollFigures {
  double to_request;  // seconds from the start of the poll to the request at the server
  double poll_only;   // seconds from the start of the poll to the body handed to the publisher
  double faults;      // minor page faults of the poll (all its threads)
  double peak_mib;    // peak resident memory over idle
  std::size_t body_bytes;
};

PollFigures paired_poll(const std::string& bench, const std::string& log) {
  qd::test::QuorinServer server;
  server.reply("/api/divediziz/devices/events", qd::test::StubReply::with_status(200));
  std::mutex mutex;
  std::int64_t arrived = 0;
  std::size_t body = 0;
  server.on_request([&](const qd::test::RecordedRequest& request) {
    const std::int64_t now = monotonic_ns();
    std::lock_guard lock(mutex);
    if (arrived == 0 && request.path() == "/api/divediziz/devices/events") {
      arrived = now;
      body = request.body.size();
    }
  });
  const std::string out = "/tmp/qd-bench-parse-child-" + std::to_string(::getpid());
  run_process({bench, "--child", log, server.url()}, out.c_str());
  long long start = 0, polled = 0;  // no end nor faults from an earlier build's child: 0
  long idle = 0, peak = 0, faults = 0;
  std::ifstream(out) >> start >> idle >> peak >> polled >> faults;
  std::filesystem::remove(out);
  std::lock_guard lock(mutex);
  if (arrived == 0) {
    std::fprintf(stderr, "no events request arrived\n");
    std::exit(1);
  }
  return {static_cast<double>(arrived - start) / 1e9,
          polled == 0 ? 0.0 : static_cast<double>(polled - start) / 1e9,
          static_cast<double>(faults), static_cast<double>(peak - idle) / 1024.0, body};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);

  int runs = 5;
  std::string against;
  std::string path = "/tmp/qd-bench-first-poll/Client.txt";
  qd::bench::LogKind kind = qd::bench::LogKind::kRealistic;
  std::uint64_t size = 1ull << 30;
  bool generated = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc) {
      against = argv[++i];
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "long-chat") {
        kind = qd::bench::LogKind::kLongChat;
      } else if (name == "events") {
        kind = qd::bench::LogKind::kEvents;
      } else if (name != "realistic") {
        std::fprintf(stderr, "unknown log kind %s\n", name.c_str());
        return 2;
      }
      if (kind != qd::bench::LogKind::kRealistic) {
        path = "/tmp/qd-bench-first-poll/Client-" + name + ".txt";
        size = 512ull << 20;
      }
    } else {
      path = argv[i];
      generated = false;
    }
  }
  if (generated && !std::filesystem::exists(path)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::printf("generating %s ...\n", path.c_str());
    qd::bench::generate_log(path, size, kind);
  }
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::printf("file: %s, %.1f MB, %d runs each, medians\n", path.c_str(), mb, runs);

  std::vector<std::string> grep = {"/usr/bin/grep", "-F", "-c"};
  for (const char* marker : kMarkers) {
    grep.push_back("-e");
    grep.push_back(marker);
  }
  grep.push_back(path);
  const std::vector<std::string> cat = {"/usr/bin/cat", path};

  // Warm the page cache, and count the marker lines once.
  run_process(cat, nullptr);
  const std::string count_file = "/tmp/qd-bench-parse-grep-" + std::to_string(::getpid());
  run_process(grep, count_file.c_str());
  std::string count;
  std::ifstream(count_file) >> count;

  std::vector<double> ours, others, greps, cats, peaks, other_peaks, ours_poll, others_poll,
      ours_faults;
  std::size_t body = 0, other_body = 0;
  for (int i = 0; i < runs; ++i) {
    const PollFigures poll = paired_poll(self, path);
    ours.push_back(poll.to_request);
    ours_poll.push_back(poll.poll_only);
    ours_faults.push_back(poll.faults);
    peaks.push_back(poll.peak_mib);
    body = poll.body_bytes;
    if (!against.empty()) {
      const PollFigures other = paired_poll(against, path);
      others.push_back(other.to_request);
      others_poll.push_back(other.poll_only);
      other_peaks.push_back(other.peak_mib);
      other_body = other.body_bytes;
    }
    greps.push_back(
        run_process(grep, count_file.c_str()));  // not /dev/null: grep stops early there
    cats.push_back(run_process(cat, nullptr));
  }

  std::filesystem::remove(count_file);
  const double t = median(ours), p = median(ours_poll), g = median(greps), c = median(cats);
  const double body_mib = static_cast<double>(body) / (1 << 20);
  std::printf("grep -F -c with the six markers: %.3f s (%s lines)\n", g, count.c_str());
  std::printf("cat to /dev/null: %.3f s\n", c);
  std::printf(
      "paired first poll, start to events request: %.3f s (%.0f MB/s); / grep %.2f; / cat %.2f\n",
      t, mb / t, t / g, t / c);
  std::printf(
      "paired first poll, start to body handed to the publisher (no post): %.3f s (%.0f MB/s); "
      "/ grep %.2f; / cat %.2f\n",
      p, mb / p, p / g, p / c);
  std::printf("page faults of the poll: %.0f\n", median(ours_faults));
  std::printf("events body: %.1f MB; peak RSS over idle: %.1f MiB (2 x body + 16 MiB = %.1f MiB)\n",
              static_cast<double>(body) / 1e6, median(peaks), 2 * body_mib + 16);
  if (!against.empty()) {
    const double o = median(others);
    std::printf(
        "%s: start to events request %.3f s, peak RSS over idle %.1f MiB, body %s\n"
        "this / that: time %.2f, peak memory %.2f\n",
        against.c_str(), o, median(other_peaks), other_body == body ? "the same size" : "DIFFERS",
        t / o, median(peaks) / median(other_peaks));
    if (const double op = median(others_poll); op > 0) {
      std::printf("%s: start to body handed to the publisher %.3f s; this / that %.2f\n",
                  against.c_str(), op, p / op);
    }
  }

  // The parser alone, on text in memory.
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = std::move(all).str();
  }
  qd::DivedizizRuntime runtime;
  const auto start = Clock::now();
  qd::ParsedEvents events = qd::scan_events(text);
  qd::settle_events(events, runtime);
  const double parse = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "scan_events + settle_events (text in memory, one thread): %.3f s, %.0f MB/s, %zu events\n",
      parse, mb / parse, events.size());
  return 0;
}
