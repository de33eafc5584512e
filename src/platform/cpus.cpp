#include "platform/cpus.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

namespace {

// The processors of the affinity mask, or none when it cannot be read.
std::optional<std::size_t> affinity_cpus() {
  // The mask may be larger than cpu_set_t on a machine of many processors.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 20); cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    std::vector<unsigned char> storage(bytes);
    auto* set = reinterpret_cast<cpu_set_t*>(storage.data());
    if (::sched_getaffinity(0, bytes, set) == 0) {
      return static_cast<std::size_t>(CPU_COUNT_S(bytes, set));
    }
    if (errno != EINVAL) break;
  }
  return std::nullopt;
}

// The cgroup v2 path of this process ("0::/a/b" in /proc/self/cgroup), or none.
std::optional<std::string> own_cgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> cpu_max_limit(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string quota_text, period_text;
  if (!(in >> quota_text >> period_text)) return std::nullopt;
  const auto number = [](const std::string& text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const auto quota = number(quota_text);
  const auto period = number(period_text);
  if (!quota || !period || *period == 0) return std::nullopt;  // "max" among them
  return std::max<std::uint64_t>(1, *quota / *period + (*quota % *period != 0));
}

std::size_t usable_cpus() {
  std::size_t cpus = affinity_cpus().value_or(1);
  // The quota of the process's cgroup and of each one above it: the lowest rules.
  if (const auto cgroup = own_cgroup()) {
    const std::filesystem::path root = "/sys/fs/cgroup";
    std::filesystem::path dir = root;
    if (const auto below = std::filesystem::path(*cgroup).relative_path(); !below.empty()) {
      dir /= below;
    }
    for (;;) {
      if (const auto limit = cpu_max_limit(dir / "cpu.max")) cpus = std::min(cpus, *limit);
      if (dir == root || !dir.has_relative_path()) break;
      dir = dir.parent_path();
    }
  }
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace qd
