/*
 * Tests reading a cgroup cpu.max file into a processor count, and counting the processors a
 * process may run on from its affinity mask. The second check runs in a forked child so that
 * narrowing the mask leaves the test process alone.
 */
#include "platform/cpus.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qd {
namespace {

TEST(CpuMaxLimit, ReadsQuotaOverPeriodRoundedUp) {
  const std::filesystem::path dir = testing::TempDir() + "cpus_test";
  std::filesystem::create_directories(dir);
  // The quota over the period is rounded up. For example, 150000 over 100000 is 1.5, which gives
  // 2, and 200000 over 50000 gives 4. "max", a zero period, a lone number, a negative or
  // fractional quota, an empty file and no file each give none.
  const struct {
    const char* text;  // the file's content; nullptr: no file
    std::optional<std::size_t> cpus;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},
      {"300000 100000\n", 3},
      {"50000 100000\n", 1},  // half a processor is still one thread's worth
      {"1 100000\n", 1},
      {"200000 50000", 4},
      {"100000 0\n", std::nullopt},
      {"100000\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"1.5 100000\n", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::filesystem::path file = dir / "cpu.max";
    // Removing the file first keeps one case's file from reaching the next, above all the case
    // that expects no file at all.
    std::filesystem::remove(file);
    if (c.text) std::ofstream(file) << c.text;
    SCOPED_TRACE(c.text ? c.text : "(no file)");
    EXPECT_EQ(cpu_max_limit(file), c.cpus);
  }
}

// In a child whose affinity mask holds one processor, as under `taskset -c N`.
TEST(UsableCpus, CountsTheAffinityMask) {
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // usable_cpus may report fewer processors than the mask holds, but never more.
  EXPECT_LE(usable_cpus(), static_cast<std::size_t>(CPU_COUNT(&set)));
  int first = 0;
  while (!CPU_ISSET(first, &set)) ++first;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) _exit(100);
    // The exit status carries the count, capped at 99 so that it cannot be mistaken for 100, the
    // status of a failed affinity call.
    _exit(static_cast<int>(std::min<std::size_t>(usable_cpus(), 99)));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

}  // namespace
}  // namespace qd
