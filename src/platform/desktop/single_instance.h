// SingleInstance: decides, when the application starts and before any display
// is opened, whether this launch is the running copy or a later launch, over
// the session bus, keyed by the application identifier. Later launches call
// the running copy's method HandOver on the D-Bus interface the caller names.
//
// decide() connects to the session bus, puts a receiver of later launches in
// place and asks the bus for the identifier's name, which only the bus daemon
// answers. With the name, this launch is the running copy: it keeps the
// receiver, which hands each later launch's command line and working folder to
// `on_later_launch`. When another copy owns the name, this launch sends it its
// command line and waits a bounded time (kHandOverWait) for the answer:
// answered, the launch is handed over and ends; unanswered (that copy is
// stopped or hung), or without a bus, the launch goes on as a lone copy, which
// cannot own the name and so receives no later launches.
//
// A hand-over carries its deadline on the system's monotonic clock. The
// running copy takes it only while its answer can still arrive in time, and
// refuses it otherwise, so that a copy resumed after being stopped never acts
// on a launch that has already gone on alone.
//
// Threads: decide() and the receiver's callback run on the thread that calls
// decide(), through the default main context (the event loop); a
// SingleInstance is dropped on that thread. Debug and test builds check both
// (thread_check.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace qd {

struct LaunchRequest {
  std::vector<std::string> args;  // the program path first
  std::string cwd;
};

using LaterLaunch = std::function<void(LaunchRequest launch)>;

// How long a later launch waits for the running copy's answer.
inline constexpr std::chrono::milliseconds kHandOverWait{2000};

class SingleInstance {
 public:
  enum class Role {
    kRunningCopy,  // owns the name; `receiver` takes later launches
    kHandedOver,   // the running copy took this launch; end with status 0
    kLoneCopy,     // no bus, or a copy that did not answer: go on alone
  };
  struct Decision {
    Role role = Role::kLoneCopy;
    std::unique_ptr<SingleInstance> receiver;  // only for kRunningCopy
    std::string note;                          // why a lone copy, for the player
  };

  // `interface` must be a valid D-Bus interface name.
  static Decision decide(const std::string& identifier, const std::string& interface,
                         const LaunchRequest& launch, LaterLaunch on_later_launch,
                         std::chrono::milliseconds wait = kHandOverWait);

  // Stops receiving and gives the name back.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd
