// Timing slack for tests that check a bound in time. The sanitizer builds run
// the code several times slower, on machines that are often busy, so a bound
// that a plain build must meet within milliseconds is checked there with a
// wide margin: they look for faults of memory and threads, not of speed.
#pragma once

#include <chrono>

namespace qd::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kTimingSlack = 10;
#else
inline constexpr int kTimingSlack = 1;
#endif

// The margin `plain` for a plain build, widened for a sanitizer build.
constexpr std::chrono::milliseconds timing_margin(std::chrono::milliseconds plain) {
  return plain * kTimingSlack;
}

}  // namespace qd::test
