// The shell's thread rules, checked in the test programs (thread_check.h): an
// object of the event-loop thread used from another thread ends the program
// with a clear message and status 101, and the toolkit's environment is set
// only while the process has one thread. Each case runs in a fresh child
// process of its own (the "threadsafe" death-test style re-runs the program),
// which starts with no thread of the program's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/desktop/invocation.h"
#include "platform/desktop/toolkit_environment.h"
#include "platform/thread_check.h"
#include "shell/command_thread.h"

namespace qd {
namespace {

using ::testing::ExitedWithCode;

// Runs `work` on a thread of its own and waits for it.
void on_other_thread(const std::function<void()>& work) { std::thread(work).join(); }

TEST(ThreadRulesTest, AnEventLoopObjectUsedFromAnotherThreadEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    std::function<void()> use;
    const char* message;
  };
  const Case cases[] = {
      {"a check from its own thread passes",
       [] {
         ThreadCheck check;
         check.check("work");
         std::exit(0);
       },
       ""},
      {"a check from another thread",
       [] {
         ThreadCheck check;
         on_other_thread([&] { check.check("work"); });
       },
       "thread rule broken: work on a thread other than its own"},
      {"a reply answered on another thread",
       [] {
         Reply reply([](bool, std::string) {});
         on_other_thread([&] { reply.resolve("null"); });
       },
       "thread rule broken: a page call is answered"},
      {"run_or_submit on a thread that does not run the answers",
       [] {
         CommandThread commands([](CommandThread::Answer) {});
         on_other_thread([&] { commands.run_or_submit([] { return CommandThread::Answer(); }); });
       },
       "thread rule broken: CommandThread::run_or_submit"},
      {"a command's answer run on another thread",
       [] {
         CommandThread commands([](CommandThread::Answer answer) { on_other_thread(answer); });
         commands.submit([] { return CommandThread::Answer(); });
         std::this_thread::sleep_for(std::chrono::seconds(30));
       },
       "thread rule broken: a command's answer runs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(c.use(), ExitedWithCode(*c.message ? 101 : 0), c.message);
  }
}

TEST(ToolkitEnvironmentTest, SetsTheSwitchesTheUserLeftAloneBeforeAnyThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(toolkit_switches().empty());
  // Alone: every switch the user has not set takes the program's value; the
  // user's own value (even an empty one) stays.
  EXPECT_EXIT(
      {
        for (const ToolkitSwitch& entry : toolkit_switches()) ::unsetenv(entry.name);
        const ToolkitSwitch& kept = toolkit_switches().front();
        ::setenv(kept.name, "", 1);
        prepare_toolkit_environment();
        bool ok = std::string(std::getenv(kept.name)) == "";
        for (const ToolkitSwitch& entry : toolkit_switches().subspan(1)) {
          const char* value = std::getenv(entry.name);
          ok = ok && value != nullptr && std::string(value) == entry.value;
        }
        std::exit(ok ? 0 : 1);
      },
      ExitedWithCode(0), "");
  // With a second thread running, the program ends before it sets anything.
  EXPECT_EXIT(
      {
        std::thread([] { std::this_thread::sleep_for(std::chrono::seconds(30)); }).detach();
        prepare_toolkit_environment();
      },
      ExitedWithCode(101),
      "thread rule broken: the toolkit's environment is set while [0-9]+ other thread");
}

}  // namespace
}  // namespace qd
