#include "platform/fatal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace qd {
namespace {

// The reason is the whole of standard error, and the end skips the exit
// handlers and static destructors that other threads may still depend on.
TEST(Fatal, WritesTheReasonAndEndsWith101WithoutExitHandlers) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        fatal(std::string("main window"));
      },
      testing::ExitedWithCode(kFatalExitStatus), testing::Eq("main window\n"));
}

}  // namespace
}  // namespace qd
