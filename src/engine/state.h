// The one shared state of the companion engine, built once by
// `start_pairing_service` and held through shared handles by every thread;
// the engine (engine.h) owns the threads.
//
// Five locks guard its parts, each named by the text a thread reports when it
// finds the lock poisoned. Order: registration (1) < server status (2) < log
// path (3); runtime (11) < subscriber (12); never one of each group at once.
// `stream_token` and `registration_file` never change and are read without a lock.
// `publisher` posts the poller's events bodies on a thread of its own and has
// its own mutex, taken with none of these locks held.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/frame_queue.h"
#include "engine/guarded.h"
#include "engine/publisher.h"
#include "engine/registration.h"

namespace qd {

inline constexpr char kRegistrationLock[] = "registration lock";
inline constexpr char kServerStatusLock[] = "server status lock";
inline constexpr char kLogPathLock[] = "log path lock";
inline constexpr char kRuntimeLock[] = "runtime lock";
inline constexpr char kSubscriberLock[] = "subscriber lock";

inline constexpr char kStatusNotPaired[] = "Not paired to a Quorin account";
inline constexpr char kStatusReconnecting[] = "Reconnecting to Quorin";
inline constexpr char kStatusConnected[] = "Connected to Quorin";
inline constexpr char kStatusWaitingPrefix[] = "Paired; waiting to sync: ";

// The log reader's state.
struct DivedizizRuntime {
  std::optional<std::string> last_area;
  std::optional<std::string> last_area_event;   // compact JSON object
  std::optional<std::string> last_focus_event;  // compact JSON object
  std::deque<std::string> recent_lines;         // newest 20, each at most 800 characters
  std::optional<std::string> last_error;
  unsigned __int128 started_at = 0;  // ms since the Unix epoch
  std::optional<std::uint32_t> pending_level;
  std::uint64_t last_file_size = 0;  // read position in Client.txt
  std::uint32_t area_event_count = 0;
  // The log path generation that `last_file_size` belongs to (see LogPathSetting).
  std::uint64_t log_path_generation = 0;
};

// The chosen Client.txt with a generation that changes with every new path, so
// that a poll can tell whether the path it copied and the read position belong
// together.
struct LogPathSetting {
  std::optional<std::filesystem::path> path;
  std::uint64_t generation = 0;
};

// One joined stream connection.
struct DivedizizClient {
  FrameSender sender;
  std::uint64_t id = 0;
};

struct DivedizizState {
  DivedizizState() = default;
  // With the publisher's limits other than the program's (tests).
  explicit DivedizizState(PublisherLimits limits) : publisher(limits) {}

  std::string stream_token;
  Guarded<LogPathSetting> log_path{kLogPathLock, 3};
  Guarded<DivedizizRuntime> runtime{kRuntimeLock, 11};
  Guarded<std::optional<DivedizizRegistration>> registration{kRegistrationLock, 1};
  std::filesystem::path registration_file;
  Guarded<std::string> server_status{kServerStatusLock, 2};
  Guarded<std::vector<DivedizizClient>> subscribers{kSubscriberLock, 12};
  std::atomic<std::uint64_t> next_client_id{1};
  EventPublisher publisher;
};

using StateHandle = std::shared_ptr<DivedizizState>;

// Whole milliseconds since the Unix epoch; 0 before 1970.
unsigned __int128 now_millis();

}  // namespace qd
