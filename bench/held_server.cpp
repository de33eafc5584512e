// The poller behind a slow server that still answers: the first events
// request is held 25 s (inside the 30 s time-out) while three reads of
// 720,000 area lines each (some 45 MB of body each) follow it. Prints the
// events the server received of those written and the peak resident memory
// of the polling process. The stand-in server runs in a child process, so
// that the bodies it records do not count.
//
// Usage: bench_held_server
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "engine/poller.h"
#include "support/quorin_server.h"

namespace {

using namespace std::chrono_literals;
constexpr int kReads = 3;
constexpr int kLinesPerRead = 720'000;

// The child: the server, holding the first events request 25 s; writes the
// number of area events it received to `report` once all arrived (or after 3 minutes).
[[noreturn]] void serve(int port_pipe, int report, std::size_t expected) {
  qd::test::QuorinServer server;
  server.reply(qd::test::kEventsPath, qd::test::StubReply::with_status(200));
  server.hold(qd::test::kEventsPath);
  std::atomic<std::size_t> events{0};
  std::atomic<bool> first{true};
  std::jthread release;
  server.on_request([&](const qd::test::RecordedRequest& request) {
    std::size_t n = 0;
    for (auto at = request.body.find("\"area-entered\""); at != std::string::npos;
         at = request.body.find("\"area-entered\"", at + 1)) {
      ++n;
    }
    events += n;
    if (first.exchange(false)) {
      release = std::jthread([&] {
        std::this_thread::sleep_for(25s);
        server.release(qd::test::kEventsPath);
      });
    }
  });
  const std::uint16_t port = server.port();
  (void)!::write(port_pipe, &port, sizeof port);
  const auto until = std::chrono::steady_clock::now() + 3min;
  while (events < expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  const std::size_t got = events;
  (void)!::write(report, &got, sizeof got);
  std::_Exit(0);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const std::size_t expected = 1 + static_cast<std::size_t>(kReads) * kLinesPerRead;
  int port_pipe[2], report[2];
  if (::pipe(port_pipe) != 0 || ::pipe(report) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) serve(port_pipe[1], report[1], expected);
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) return 1;

  const fs::path dir = fs::temp_directory_path() / ("qd-held-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path log = dir / "Client.txt";
  std::ofstream(log) << "2026/12/16 10:00:00 1 2 [INFO Client 3] : You have entered Start.\n";
  auto state = std::make_shared<qd::DivedizizState>();
  *state->registration.lock() =
      qd::DivedizizRegistration{"http://127.0.0.1:" + std::to_string(port), "d", "t"};
  qd::hand_over_log_path(*state, log);

  const long idle = qd::bench::status_kib("VmRSS:");
  qd::poll_log(*state);  // the first read: its post is held
  for (int r = 0; r < kReads; ++r) {
    {
      std::ofstream out(log, std::ios::app);
      for (int i = 0; i < kLinesPerRead; ++i) {
        out << "2026/12/16 10:00:01 1 2 [INFO Client 3] : You have entered Area"
            << r * kLinesPerRead + i << ".\n";
      }
    }
    std::this_thread::sleep_for(1s);
    qd::poll_log(*state);
  }
  // Polls once a second, as the poller does, until everything is read and posted.
  const std::uint64_t size = fs::file_size(log);
  while (state->runtime.lock()->last_file_size != size) {
    std::this_thread::sleep_for(1s);
    qd::poll_log(*state);
  }
  state->publisher.wait_until_idle();
  std::size_t received = 0;
  if (::read(report[0], &received, sizeof received) != sizeof received) received = 0;
  ::waitpid(child, nullptr, 0);
  std::printf(
      "events received %zu of %zu; resident memory: idle %ld KiB, peak %ld KiB (%.1f MiB)\n",
      received, expected, idle, qd::bench::status_kib("VmHWM:"),
      static_cast<double>(qd::bench::status_kib("VmHWM:")) / 1024.0);
  fs::remove_all(dir);
  return 0;
}
