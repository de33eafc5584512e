// Peak memory of the first poll of a large Client.txt, not paired, and the
// cost of a poll of an unchanged file.
// Usage: bench_first_poll [Client.txt] [unchanged polls]
//   (default: a generated 1 GiB log, 2000 unchanged polls)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/poller.h"
#include "engine/subscribers.h"
#include "log_gen.h"
#include "proc_status.h"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/qd-bench-first-poll/Client.txt";
  const int unchanged_polls = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (argc <= 1 && !std::filesystem::exists(path)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::printf("generating %s ...\n", path.c_str());
    qd::bench::generate_log(path, 1ull << 30);
  }
  const double mb = static_cast<double>(std::filesystem::file_size(path)) / 1e6;

  qd::DivedizizState state;
  // One stream connection that reads nothing: its queue is bounded too.
  auto [sender, receiver] = qd::make_frame_queue();
  qd::join(state, std::move(sender), 1);
  qd::hand_over_log_path(state, path);

  // Idle level, then reset the peak so that it measures the poll alone.
  const long idle = qd::bench::status_kib("VmRSS:");
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const auto start = Clock::now();
  qd::poll_log(state);
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  const long peak = qd::bench::status_kib("VmHWM:");
  const auto runtime = state.runtime.copy();
  std::printf(
      "first poll of %.1f MB (not paired): %.2f s, %.0f MB/s, %u area events, position %llu\n", mb,
      took, mb / took, runtime.area_event_count,
      static_cast<unsigned long long>(runtime.last_file_size));
  std::printf(
      "resident memory: idle %ld KiB, peak during the poll %ld KiB, above idle %.1f MiB (limit 64 "
      "MiB)\n",
      idle, peak, static_cast<double>(peak - idle) / 1024.0);

  // The unchanged file: markers on standard error bracket the loop for strace.
  std::fputs("unchanged polls begin\n", stderr);
  const auto loop = Clock::now();
  for (int i = 0; i < unchanged_polls; ++i) qd::poll_log(state);
  const double each =
      std::chrono::duration<double, std::micro>(Clock::now() - loop).count() / unchanged_polls;
  std::fputs("unchanged polls end\n", stderr);
  std::printf("unchanged file: %.2f us per poll (%d polls)\n", each, unchanged_polls);
  return 0;
}
