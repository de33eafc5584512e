// Stream clients under a flood of silent connections.
//
// The engine's accept loop runs in this process with the program's limits.
// One thread opens silent connections at a steady rate (100 a second by
// default) from 127.0.0.1 and never sends a byte; another connects a
// legitimate client four times a second and times how long its reply head
// takes. Prints how many got their head, how many within one second, and the
// spread of the times.
//
// Usage: bench_stream_flood [seconds] [silent connections per second]
//   (default: 30 seconds, 100 a second)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "engine/subscribers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kToken(43, 'F');

// Milliseconds until the whole head arrived, or a negative number.
double time_to_head(int port) {
  const auto start = Clock::now();
  const int fd = qd::bench::connect_loopback(port);
  if (fd < 0) return -1;
  const std::string request = "GET /events?token=" + kToken + " HTTP/1.1\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::size_t got = 0;
  char buffer[4096];
  const auto deadline = start + 10s;
  while (got < qd::kStreamHead.size() && Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got < qd::kStreamHead.size()) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const int rate = argc > 2 ? std::atoi(argv[2]) : 100;

  // Both ends of every connection live in this process.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  qd::bench::InProcessStream stream(kToken);
  const auto& state = stream.state;
  const int port = stream.port;

  const auto end = Clock::now() + std::chrono::seconds(seconds);
  std::atomic<long> opened{0};
  std::thread flood([&] {
    std::deque<std::pair<Clock::time_point, int>> open;
    auto next = Clock::now();
    const auto every = std::chrono::nanoseconds(1'000'000'000 / std::max(rate, 1));
    while (next < end) {
      std::this_thread::sleep_until(next);
      next += every;
      const int fd = qd::bench::connect_loopback(port);
      if (fd >= 0) {
        open.emplace_back(Clock::now(), fd);
        ++opened;
      }
      // The program closes them after its request time-out; let go of ours later.
      while (!open.empty() && Clock::now() - open.front().first > 8s) {
        ::close(open.front().second);
        open.pop_front();
      }
    }
    for (const auto& [at, fd] : open) ::close(fd);
  });

  // The log poller's frame once a second: closed clients leave at their next write.
  std::thread ticker([&] {
    while (Clock::now() < end) {
      std::this_thread::sleep_for(1s);
      qd::broadcast(*state, "event: diagnostic\ndata: {}\n\n");
    }
  });

  std::this_thread::sleep_for(std::min(std::chrono::seconds(seconds) / 5, 6s));  // build up
  std::vector<double> times;
  int probes = 0;
  while (Clock::now() < end) {
    ++probes;
    const double ms = time_to_head(port);
    if (ms >= 0) times.push_back(ms);
    std::this_thread::sleep_for(250ms);
  }
  flood.join();
  ticker.join();

  std::sort(times.begin(), times.end());
  const auto within = std::count_if(times.begin(), times.end(), [](double t) { return t <= 1000; });
  const auto at = [&](double q) {
    return times.empty() ? -1.0 : times[static_cast<std::size_t>(q * (times.size() - 1))];
  };
  std::printf("%d s, %ld silent connections opened (%d a second)\n", seconds, opened.load(), rate);
  std::printf("legitimate clients: %zu of %d got their head, %ld within 1 s\n", times.size(),
              probes, static_cast<long>(within));
  std::printf("time to head: median %.2f ms, 99th percentile %.2f ms, max %.2f ms\n", at(0.5),
              at(0.99), at(1.0));
  std::fflush(stdout);
  std::_Exit(0);  // the connection threads are detached
}
