// The local event stream: server-sent events over plain HTTP/1.1.
//
// The accept loop (a worker thread started by the engine start) owns the
// listener and starts one connection thread per accepted connection, up to
// `max_connections` at once; a connection beyond that is closed without a
// reply. Each connection thread runs `handle_client`: one read of the
// request, the 404 reply or the event-stream head, the first frames built
// under the runtime lock, then joins the subscriber list and writes what the
// log poller broadcasts until the peer goes away, a write waits too long, or
// no frame comes for `idle_limit`. A connection thread holds the runtime lock
// only while building its first frames and the subscriber lock only to join
// or leave, never both, and never while writing to its socket.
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
  std::chrono::milliseconds request_timeout{5000};  // for the one read of the request
  std::chrono::milliseconds idle_limit{30000};      // no frame for this long ends the connection
  std::chrono::milliseconds write_timeout{10000};   // one frame's write may wait this long
  std::size_t max_connections = 64;
};

// The request test: `request` (the bytes of the first read) begins with
// "GET /events?" and holds "token=" followed by the 43 characters of `token`
// anywhere. Every candidate after a "token=" is compared in constant time.
bool stream_request_accepted(std::string_view request, std::string_view token);

// Counts live connection threads against a bound.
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

// Serves one accepted connection until it ends; closes it.
void handle_client(UniqueFd connection, StateHandle state, const StreamLimits& limits = {});

// Accepts connections until `stop` is requested and the listener is shut
// down (tests); for the program, for as long as the process lives. Any accept
// or thread failure is skipped. `slots` may be shared with the caller to
// watch the connection threads; none makes a private one.
void accept_loop(UniqueFd listener, StateHandle state, StreamLimits limits = {},
                 std::shared_ptr<ConnectionSlots> slots = nullptr, std::stop_token stop = {});

}  // namespace qd
