// The command dispatcher: name matching, argument taking and what reaches the
// page, with recording bodies on a real command thread.
#include "shell/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/guarded.h"
#include "platform/desktop/state_store.h"

namespace qd {
namespace {

using nlohmann::json;

// Answers posted by the command thread, run here as the event loop would.
class AnswerLoop {
 public:
  // The command thread calls this from its own thread; answers wait in answers_ until run takes
  // them on the test thread. The lambda captures this, so the loop must outlive the CommandThread
  // that holds it.
  CommandThread::Poster poster() {
    return [this](CommandThread::Answer answer) {
      std::lock_guard lock(mutex_);
      answers_.push_back(std::move(answer));
      wake_.notify_all();
    };
  }
  // Runs posted answers until `count` have run; false after a generous wait.
  bool run(std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      std::unique_lock lock(mutex_);
      // The predicate guards against spurious wakeups; after 30 seconds with nothing posted, run
      // gives up and returns false.
      if (!wake_.wait_for(lock, std::chrono::seconds(30), [&] { return !answers_.empty(); })) {
        return false;
      }
      auto answer = std::move(answers_.front());
      answers_.erase(answers_.begin());
      // The answer runs with the mutex released, so the command thread can keep posting while it
      // runs.
      lock.unlock();
      answer();
      ++done;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<CommandThread::Answer> answers_;
};

// answered tells no reply apart from a failed one: ok alone is false in both cases.
struct Outcome {
  bool answered = false;
  bool ok = false;
  std::string json;
};

// The mutex is needed because bodies record from the command thread; the tests read calls only
// after the answers have run.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;  // "name|arg|arg"
  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

class DispatchTest : public ::testing::Test {
 protected:
  // The store must manage a state object, or every call fails as in
  // MissingStateIsRejectedNamingIt. The bodies record what they receive; set_log_path fails on
  // "bad" and claim_pairing on an empty code.
  DispatchTest() {
    store_.manage(std::make_shared<DivedizizState>());
    bodies_.status = [this](DivedizizState&) {
      recorder_.add("status");
      return DivedizizStatus{"https://quorin.example", true, "Connected to Quorin", std::nullopt};
    };
    bodies_.set_log_path = [this](const std::string& path, DivedizizState&) -> Status {
      recorder_.add("set_log_path|" + path);
      if (path == "bad") return fail("Select Path of Exile Client.txt.");
      return {};
    };
    bodies_.claim_pairing = [this](const std::string& url, const std::string& code,
                                   DivedizizState&) -> Status {
      recorder_.add("claim_pairing|" + url + "|" + code);
      if (code.empty()) return fail("The pairing code is invalid or expired.");
      return {};
    };
  }

  // Dispatches one call and runs its answer; `handled` is the dispatcher's result.
  Outcome call(const std::string& name, InvokeBody body, bool* handled = nullptr) {
    Outcome outcome;
    Invocation invocation;
    invocation.command = name;
    invocation.body = std::move(body);
    invocation.store = &store_;
    // The reply writes to the local outcome by reference, so it must run before call returns:
    // either inside dispatch_command or in loop_.run below.
    invocation.reply = Reply([&](bool ok, std::string json) {
      outcome = {true, ok, std::move(json)};
    });
    bool was_handled = dispatch_command(invocation, runner_, bodies_);
    if (handled) *handled = was_handled;
    // Argument errors and missing state are answered inside dispatch_command, so the loop runs
    // only when the reply was posted instead.
    if (was_handled && !outcome.answered) {
      EXPECT_TRUE(loop_.run(1));
    }
    return outcome;
  }
  // Wraps the JSON arguments in an InvokeBody with no raw bytes.
  Outcome call(const std::string& name, json args, bool* handled = nullptr) {
    return call(name, InvokeBody{std::move(args), std::nullopt}, handled);
  }

  // Declared first so that runner_ can take its poster, and destroyed last, after the command
  // thread that posts to it.
  AnswerLoop loop_;
  CommandThread runner_{loop_.poster()};
  StateStore store_;
  CommandBodies bodies_;
  Recorder recorder_;
};

// Only exact names are handled: case, trailing whitespace, a hyphen, a shorter or longer name, the
// empty name and facility keys all come back unhandled, with no reply and no body run.
TEST_F(DispatchTest, NamesMatchWholeAndByteForByte) {
  for (const char* name :
       {"Divediziz_status", "divediziz_status ", "divediziz-status", "divediziz_statu",
        "set_log_path\n", "claim_pairing_", "", "plugin:x|y"}) {
    bool handled = true;
    Outcome outcome = call(name, json::object(), &handled);
    EXPECT_FALSE(handled) << name;
    EXPECT_FALSE(outcome.answered) << name;
  }
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(DispatchTest, StatusAnswersTheObjectInKeyOrderWhateverTheExtraKeys) {
  // Status takes no arguments, so extra keys, null and an array are all accepted. The answer keeps
  // the struct's key order, and an empty logPath is written as null.
  for (json args : {json::object(), json{{"state", 1}, {"x", "y"}}, json(nullptr), json::array()}) {
    Outcome outcome = call("divediziz_status", args);
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(
        outcome.json,
        R"({"serverUrl":"https://quorin.example","paired":true,"serverStatus":"Connected to Quorin","logPath":null})");
  }
}

// Each error is answered before any body runs and has the form "invalid args `name` for command
// `command`: reason". Keys are camelCase and matched exactly, so snake_case keys count as missing,
// and a body carrying raw bytes is refused.
TEST_F(DispatchTest, ArgumentErrorsNameTheArgumentAndRunNothing) {
  struct Case {
    const char* command;
    InvokeBody body;
    const char* expected;
  };
  auto args = [](json value) { return InvokeBody{std::move(value), std::nullopt}; };
  const Case cases[] = {
      {"set_log_path", args(json::object()),
       "invalid args `path` for command `set_log_path`: missing required key path"},
      {"set_log_path", args({{"Path", "/x/Client.txt"}}),
       "invalid args `path` for command `set_log_path`: missing required key path"},
      {"set_log_path", args(json("path")),
       "invalid args `path` for command `set_log_path`: missing required key path"},
      {"set_log_path", args({{"path", nullptr}}),
       "invalid args `path` for command `set_log_path`: expected a string, found null"},
      {"set_log_path", args({{"path", 7}}),
       "invalid args `path` for command `set_log_path`: expected a string, found a number"},
      {"set_log_path", args({{"path", json::array({"a"})}}),
       "invalid args `path` for command `set_log_path`: expected a string, found an array"},
      {"set_log_path", args({{"path", true}}),
       "invalid args `path` for command `set_log_path`: expected a string, found a boolean"},
      {"set_log_path", args({{"path", json::object()}}),
       "invalid args `path` for command `set_log_path`: expected a string, found an object"},
      {"set_log_path", InvokeBody{json(nullptr), std::vector<std::uint8_t>{1, 2}},
       "invalid args `path` for command `set_log_path`: the call carried raw bytes, not JSON "
       "arguments"},
      {"claim_pairing", args(json::object()),
       "invalid args `serverUrl` for command `claim_pairing`: missing required key serverUrl"},
      {"claim_pairing", args({{"serverUrl", "https://q"}}),
       "invalid args `pairingCode` for command `claim_pairing`: missing required key pairingCode"},
      {"claim_pairing", args({{"server_url", "https://q"}, {"pairing_code", "ABCDEFGHIJ"}}),
       "invalid args `serverUrl` for command `claim_pairing`: missing required key serverUrl"},
      // Only the first failing argument is reported.
      {"claim_pairing", args({{"serverUrl", 1}, {"pairingCode", 2}}),
       "invalid args `serverUrl` for command `claim_pairing`: expected a string, found a number"},
  };
  for (const auto& c : cases) {
    bool handled = false;
    Outcome outcome = call(c.command, c.body, &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(outcome.answered) << c.expected;
    EXPECT_FALSE(outcome.ok);
    // The error sentence arrives JSON-encoded, quotes included, so it is compared with dump() of
    // the plain text.
    EXPECT_EQ(outcome.json, json(c.expected).dump()) << c.expected;
  }
  EXPECT_TRUE(recorder_.calls.empty());
}

TEST_F(DispatchTest, TextsReachTheBodiesUnchangedAndAnswersAreNullOrTheSentence) {
  struct Case {
    const char* command;
    json args;
    const char* body_saw;
    bool ok;
    const char* answer;
  };
  // Texts reach the bodies untrimmed and with their case kept, and the extra "state" key is
  // ignored. Success answers the JSON null and failure the body's sentence as a JSON string.
  const Case cases[] = {
      {"set_log_path",
       {{"path", " /games/Client.txt "}, {"state", "x"}},
       "set_log_path| /games/Client.txt ",
       true,
       "null"},
      {"set_log_path", {{"path", ""}}, "set_log_path|", true, "null"},
      {"set_log_path",
       {{"path", "bad"}},
       "set_log_path|bad",
       false,
       R"("Select Path of Exile Client.txt.")"},
      {"claim_pairing",
       {{"serverUrl", " HTTPS://Q "}, {"pairingCode", "abc"}},
       "claim_pairing| HTTPS://Q |abc",
       true,
       "null"},
      {"claim_pairing",
       {{"serverUrl", ""}, {"pairingCode", ""}},
       "claim_pairing||",
       false,
       R"("The pairing code is invalid or expired.")"},
  };
  for (const auto& c : cases) {
    // Cleared without the lock: the previous call's answer has run, so no body is still recording.
    recorder_.calls.clear();
    Outcome outcome = call(c.command, c.args);
    ASSERT_TRUE(outcome.answered) << c.body_saw;
    EXPECT_EQ(outcome.ok, c.ok) << c.body_saw;
    EXPECT_EQ(outcome.json, c.answer) << c.body_saw;
    EXPECT_EQ(recorder_.calls, std::vector<std::string>{c.body_saw});
  }
}

TEST_F(DispatchTest, MissingStateIsRejectedNamingIt) {
  // An empty store holds no state object for the command.
  StateStore empty;
  Outcome outcome;
  Invocation invocation;
  invocation.command = "divediziz_status";
  invocation.body.json = json::object();
  invocation.store = &empty;
  invocation.reply = Reply([&](bool ok, std::string json) {
    outcome = {true, ok, std::move(json)};
  });
  // Still counted as handled: the name is known, and the failure is answered at once, naming
  // `state` and the command.
  EXPECT_TRUE(dispatch_command(invocation, runner_, bodies_));
  ASSERT_TRUE(outcome.answered);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.json.find("`state`"), std::string::npos);
  EXPECT_NE(outcome.json.find("`divediziz_status`"), std::string::npos);
}

// Bodies run one at a time in call order on one thread that is not the
// caller's, and the caller is free while a body runs.
// Bodies run one at a time in call order on the command thread; a status
// query runs at once on the calling thread only when nothing earlier waits.
TEST_F(DispatchTest, BodiesRunInOrderOffTheCallingThread) {
  std::mutex mutex;
  std::condition_variable wake;
  bool release = false;
  std::vector<std::thread::id> threads;
  // This body holds the command thread until release is set, so every later call has to queue
  // behind it.
  bodies_.claim_pairing = [&](const std::string&, const std::string&, DivedizizState&) -> Status {
    std::unique_lock lock(mutex);
    threads.push_back(std::this_thread::get_id());
    wake.wait(lock, [&] { return release; });  // held until the caller lets go
    recorder_.add("claim");
    return {};
  };
  bodies_.set_log_path = [&](const std::string& path, DivedizizState&) -> Status {
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    recorder_.add(path);
    return {};
  };
  std::vector<std::thread::id> status_threads;
  bodies_.status = [&](DivedizizState&) {
    std::lock_guard lock(mutex);
    status_threads.push_back(std::this_thread::get_id());
    recorder_.add("status");
    return DivedizizStatus{};
  };
  std::vector<std::string> answered;
  auto invoke = [&](const char* name, json args, std::string tag) {
    Invocation invocation;
    invocation.command = name;
    invocation.body.json = std::move(args);
    invocation.store = &store_;
    // tag is copied because invoke returns long before the reply runs; answered is taken by
    // reference and is only touched by loop_.run on this thread.
    invocation.reply = Reply([&answered, tag](bool, std::string) { answered.push_back(tag); });
    ASSERT_TRUE(dispatch_command(invocation, runner_, bodies_));
  };
  invoke("claim_pairing", {{"serverUrl", "u"}, {"pairingCode", "c"}}, "claim");
  invoke("set_log_path", {{"path", "first"}}, "first");
  // Queued behind the blocked claim, this status query has to wait its turn on the command thread
  // instead of running at once.
  invoke("divediziz_status", json::object(), "status");
  invoke("set_log_path", {{"path", "second"}}, "second");
  // The dispatcher has returned for all four while the first body still waits.
  EXPECT_TRUE(answered.empty());
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  wake.notify_all();
  // The four answers are posted in submission order, and run executes them in that order.
  ASSERT_TRUE(loop_.run(4));
  EXPECT_EQ(answered, (std::vector<std::string>{"claim", "first", "status", "second"}));
  EXPECT_EQ(recorder_.calls, (std::vector<std::string>{"claim", "first", "status", "second"}));
  // Three bodies other than status ran, all on one thread that is not the test's.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);
  EXPECT_EQ(threads[1], threads[2]);
  ASSERT_EQ(status_threads.size(), 1u);
  // The queued status query ran on that same command thread.
  EXPECT_EQ(status_threads[0], threads[0]);

  // Every answer has run: the next status query is answered before the
  // dispatcher returns, on the calling thread.
  invoke("divediziz_status", json::object(), "idle status");
  EXPECT_EQ(answered.back(), "idle status");
  ASSERT_EQ(status_threads.size(), 2u);
  EXPECT_EQ(status_threads[1], std::this_thread::get_id());
}

TEST(CommandThreadDeathTest, APoisonedLockEndsTheProgramWithStatus101) {
  // The threadsafe style re-runs the test binary in the child, so starting the command thread
  // there is allowed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body throws LockPoisoned on the command thread, and the child must exit with status 101
  // and stderr containing the lock's name. The sleep keeps the block from ending first, since
  // reaching its end would make the test fail.
  EXPECT_EXIT(
      {
        CommandThread runner([](CommandThread::Answer) {});
        runner.submit([]() -> CommandThread::Answer { throw LockPoisoned("registration lock"); });
        std::this_thread::sleep_for(std::chrono::seconds(30));
      },
      ::testing::ExitedWithCode(101), "registration lock");
}

}  // namespace
}  // namespace qd
