// Small pieces the benchmarks share: the generated log on first use, this
// process's memory figures, and the event stream served in-process.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "engine/start.h"
#include "engine/stream.h"
#include "log_gen.h"
#include "support/loopback.h"

namespace qd::bench {

// Generates a log of `bytes` at `path` unless a file is already there.
inline void ensure_log(const std::string& path, std::uint64_t bytes) {
  if (std::filesystem::exists(path)) return;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::printf("generating %s ...\n", path.c_str());
  generate_log(path, bytes);
}

// A figure of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

using qd::test::connect_loopback;

// The engine's accept loop with the program's limits on a listener bound like
// the program's, with a known token. Its threads end with the process.
struct InProcessStream {
  explicit InProcessStream(std::string token) {
    state->stream_token = std::move(token);
    auto listener = bind_stream_listener();
    if (!listener) {
      std::fprintf(stderr, "%s\n", listener.error().c_str());
      std::exit(1);
    }
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(listener->get(), reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
    std::thread([state = state, listener = std::move(*listener)]() mutable {
      accept_loop(std::move(listener), state);
    }).detach();
  }

  std::shared_ptr<DivedizizState> state = std::make_shared<DivedizizState>();
  int port = 0;
};

}  // namespace qd::bench
