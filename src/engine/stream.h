// The local event stream: server-sent events over plain HTTP/1.1.
//
// The accept loop (a worker thread started by the engine start) owns the
// listener and reads the requests: every accepted connection waits in one
// epoll set, without a thread of its own, until its request arrives or
// `request_timeout` passes; at most `max_pending_requests` wait at once, and
// the oldest is closed to make room. A request is read once: a failed test
// gets the 404 reply and is closed; a passed one takes one of
// `max_connections` stream slots and a connection thread of its own (over the
// bound it is closed without a reply). The connection thread runs
// `handle_client`: the event-stream head, the first frames built under the
// runtime lock, then it joins the subscriber list and writes what the log
// poller broadcasts until the peer goes away, a write makes no progress for
// `write_timeout`, or no frame comes for `idle_limit`. A connection thread
// holds the runtime lock only while building its first frames and the
// subscriber lock only to join or leave, never both, and never while writing
// to its socket. The accept loop takes no lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string_view>

#include "engine/state.h"
#include "platform/unique_fd.h"

namespace qd {

inline constexpr std::string_view kStreamNotFoundReply =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
inline constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache, "
    "no-transform\r\n"
    "Connection: keep-alive\r\nAccess-Control-Allow-Origin: *\r\n\r\nretry: 2000\n\n";

struct StreamLimits {
  std::chrono::milliseconds request_timeout{5000};  // from the accept to the request
  std::chrono::milliseconds idle_limit{30000};      // no frame for this long ends the connection
  std::chrono::milliseconds write_timeout{10000};   // a write without progress for this long
  std::size_t max_connections = 64;                 // connections past the request test
  // Connections whose request has not come yet. Each holds a descriptor, so
  // the accept loop keeps this to half the descriptor limit at most.
  std::size_t max_pending_requests = 4096;
};

// The descriptors the program may need with every limit above reached, with
// room for the rest of the program.
inline constexpr std::size_t kWantedDescriptors = 8192;

// Raises the soft limit of open descriptors to `wanted`, or to the hard limit
// if that is lower; never lowers it. Called once by the engine start.
void raise_descriptor_limit(std::size_t wanted = kWantedDescriptors);

// The request test: `request` (the bytes of the first read) begins with
// "GET /events?" and holds "token=" followed by the 43 characters of `token`
// anywhere. Every candidate after a "token=" is compared in constant time.
bool stream_request_accepted(std::string_view request, std::string_view token);

// Counts connections past the request test against a bound.
class ConnectionSlots {
 public:
  explicit ConnectionSlots(std::size_t limit) : limit_(limit) {}
  bool try_take();
  void give_back();
  std::size_t in_use() const { return in_use_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> in_use_{0};
};

// Serves one connection whose request passed the test until it ends; closes it.
void handle_client(UniqueFd connection, StateHandle state, const StreamLimits& limits = {});

// Accepts connections and reads their requests until `stop` is requested
// (tests); for the program, for as long as the process lives. Accept and
// thread failures are skipped. `slots` may be shared with the caller to watch
// the connection threads; none makes a private one.
void accept_loop(UniqueFd listener, StateHandle state, StreamLimits limits = {},
                 std::shared_ptr<ConnectionSlots> slots = nullptr, std::stop_token stop = {});

}  // namespace qd
