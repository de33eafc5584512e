// How many processors this process may use: the processors of its affinity
// mask (what `taskset` and container cpusets allow), lowered by a cgroup v2
// CPU quota (`cpu.max`) of its cgroup or of one above it. The standard
// library's count is every processor of the machine, whatever the process may
// use. Called by the log poller to size its read threads; takes no lock.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

namespace qd {

// At least 1. Reads /proc and /sys at every call: callers count it once.
std::size_t usable_cpus();

// The processors that a cgroup v2 "cpu.max" file allows ("<quota> <period>"
// in microseconds): the quota over the period rounded up, at least 1. None for
// "max" (no quota), or a file that is missing or not of that form.
std::optional<std::size_t> cpu_max_limit(const std::filesystem::path& file);

}  // namespace qd
