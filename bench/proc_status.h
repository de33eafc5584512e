// A figure of the benchmark's own process from /proc/self/status.
#pragma once

#include <fstream>
#include <string>

namespace qd::bench {

// The value of `key` (such as "VmRSS:" or "VmHWM:") in KiB; -1 when absent.
inline long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

}  // namespace qd::bench
