// Prints the memory of a set of processes (the program and its WebKit
// processes): per process its RSS and PSS, and the PSS of each process and of
// the whole set as they would be if the only other processes on the machine
// were those of its own desktop session (the display server, the session bus
// and its services).
// PSS divides a shared page among every process that maps it, so on a shared
// machine it drops whenever unrelated programs load the same libraries (other
// copies of WebKit, say); the second figure counts the sharing with the
// session's processes only and stays put.
//
//   bench_process_memory PID... [-- SESSION_PID...]
//
// Needs root (or CAP_SYS_ADMIN) to read physical page numbers from
// /proc/PID/pagemap; without it only RSS and PSS are printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct Figures {
  long rss_kib = 0;
  long pss_kib = 0;
};

Figures rollup(const std::string& pid) {
  Figures figures;
  std::ifstream in("/proc/" + pid + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> value)) continue;
    if (key == "Rss:") figures.rss_kib = value;
    if (key == "Pss:") figures.pss_kib = value;
  }
  return figures;
}

std::string name_of(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Counts, per physical page, how many times `pid` maps it, into `counts`;
// false when the page numbers cannot be read.
bool count_pages(const std::string& pid, std::unordered_map<std::uint64_t, std::uint32_t>& counts) {
  std::ifstream maps("/proc/" + pid + "/maps");
  const int pagemap = ::open(("/proc/" + pid + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (pagemap < 0) return false;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  bool any_frame = false;
  std::string line;
  std::vector<std::uint64_t> entries;
  while (std::getline(maps, line)) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &start, &end) != 2) continue;
    if (line.find("[vsyscall]") != std::string::npos) continue;
    const std::size_t count = (end - start) / page_size;
    entries.resize(count);
    const off_t offset = static_cast<off_t>(start / page_size * sizeof(std::uint64_t));
    const ssize_t got = ::pread(pagemap, entries.data(), count * sizeof(std::uint64_t), offset);
    if (got < 0) continue;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(std::uint64_t); ++i) {
      const std::uint64_t entry = entries[i];
      if ((entry >> 63) == 0) continue;  // not present
      const std::uint64_t frame = entry & ((std::uint64_t{1} << 55) - 1);
      if (frame == 0) continue;  // hidden without the capability
      any_frame = true;
      ++counts[frame];
    }
  }
  ::close(pagemap);
  return any_frame;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> set, session;
  bool others = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--") {
      others = true;
    } else {
      (others ? session : set).emplace_back(argv[i]);
    }
  }
  if (set.empty()) {
    std::fputs("usage: bench_process_memory PID... [-- SESSION_PID...]\n", stderr);
    return 2;
  }
  // Each process's own pages, then how many times the whole session maps each.
  std::vector<std::unordered_map<std::uint64_t, std::uint32_t>> own(set.size());
  std::unordered_map<std::uint64_t, std::uint32_t> all;
  bool frames = true;
  for (std::size_t i = 0; i < set.size(); ++i) {
    frames = count_pages(set[i], own[i]) && frames;
    for (const auto& [frame, n] : own[i]) all[frame] += n;
  }
  for (const auto& pid : session) {
    std::unordered_map<std::uint64_t, std::uint32_t> theirs;
    count_pages(pid, theirs);
    for (const auto& [frame, n] : theirs) {
      if (auto it = all.find(frame); it != all.end()) it->second += n;
    }
  }
  const double page_mib = static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
  Figures total;
  double session_total = 0;
  for (std::size_t i = 0; i < set.size(); ++i) {
    const Figures figures = rollup(set[i]);
    total.rss_kib += figures.rss_kib;
    total.pss_kib += figures.pss_kib;
    std::printf("  %-16s RSS %4ld MiB, PSS %4ld MiB", name_of(set[i]).c_str(),
                figures.rss_kib / 1024, figures.pss_kib / 1024);
    if (frames) {
      double pages = 0;
      for (const auto& [frame, n] : own[i]) pages += static_cast<double>(n) / all[frame];
      session_total += pages;
      std::printf(", PSS within the session %4.0f MiB", pages * page_mib);
    }
    std::printf("\n");
  }
  std::printf("  all processes: PSS %ld MiB", total.pss_kib / 1024);
  if (frames) std::printf(", PSS within their session %.0f MiB", session_total * page_mib);
  std::printf("\n");
  return 0;
}
