// Throughput of `parse_events` and of a whole first poll, beside GNU grep
// counting the lines with one of the parser's markers, on the same file.
// Usage: bench_parse_events [Client.txt]   (default: a generated 220 MB log)
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/parser.h"
#include "engine/poller.h"
#include "log_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of_three(F run) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/qd-bench-parse/Client.txt";
  if (argc <= 1 && !std::filesystem::exists(path)) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::printf("generating %s ...\n", path.c_str());
    qd::bench::generate_log(path, 220ull << 20);
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    text = std::move(all).str();
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("file: %s, %.1f MB\n", path.c_str(), mb);

  std::size_t frames = 0;
  const double parse = best_of_three([&] {
    qd::DivedizizRuntime runtime;
    frames = qd::parse_events(text, runtime).size();
  });
  std::printf("parse_events (text in memory): %.3f s, %.0f MB/s, %zu event frames\n", parse,
              mb / parse, frames);

  const double poll = best_of_three([&] {
    qd::DivedizizState state;
    qd::hand_over_log_path(state, path);
    qd::poll_log(state);
  });
  std::printf(
      "poll_log first poll (read, UTF-8 check, lines, parse; not paired): %.3f s, %.0f MB/s\n",
      poll, mb / poll);

  const std::string grep =
      "LC_ALL=C grep -c -F -e 'Generating level ' -e 'You have entered ' -e '[SCENE] Set Source [' "
      "-e '[LOADING SCREEN] (' -e '[WINDOW] Gained focus' -e '[WINDOW] Lost focus' '" +
      path + "'";
  std::string count;
  const double grep_time = best_of_three([&] {
    std::FILE* pipe = ::popen(grep.c_str(), "r");
    char buffer[64] = {};
    count = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
    ::pclose(pipe);
  });
  if (!count.empty() && count.back() == '\n') count.pop_back();
  std::printf("%s: %.3f s, %.0f MB/s, %s lines\n", grep.c_str(), grep_time, mb / grep_time,
              count.c_str());
  std::printf("parse_events / grep time: %.2f; first poll / grep time: %.2f\n", parse / grep_time,
              poll / grep_time);
  return 0;
}
