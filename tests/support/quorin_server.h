// The stand-in Quorin server of the tests: a small HTTP/1.1 server on
// 127.0.0.1 at a port the system chooses, plain or HTTPS (a certificate for
// 127.0.0.1 and "localhost" from a CA made when the server starts).
//
// Replies are scripted per path: status, headers, body, a delay before the head
// or before the body, a redirect, a connection that never answers, or one held
// until the test releases it. Every request is recorded (method, target,
// headers, body) once it has been read whole; a body is read by its
// Content-Length (chunked request bodies are not understood). It also serves as a proxy
// stand-in: a proxied request arrives with an absolute target ("http://...") or
// as CONNECT, is recorded like any other and answered by the default reply.
//
// Thread-safe: the test thread scripts and reads while a thread per connection
// serves. The destructor ends every connection, also the silent ones.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qd::test {

inline constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

// The Quorin API's paths below a server address, as the program requests them.
inline constexpr char kClaimPath[] = "/api/divediziz/pairings/claim";
inline constexpr char kHeartbeatPath[] = "/api/divediziz/devices/heartbeat";
inline constexpr char kEventsPath[] = "/api/divediziz/devices/events";

struct StubReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};       // before the head; kForever: never answers
  std::chrono::milliseconds body_delay{0};  // between head and body; kForever: the body never comes

  static StubReply with_status(int status, std::string body = {});
  static StubReply redirect(int status, std::string location);
  static StubReply never_answers();
};

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The target without its query; an absolute or CONNECT target whole.
  std::string path() const;
  // The first header of that name (any case), if any.
  std::optional<std::string> header(std::string_view name) const;
};

class QuorinServer {
 public:
  enum class Mode { kHttp, kHttps };

  explicit QuorinServer(Mode mode = Mode::kHttp);
  ~QuorinServer();
  QuorinServer(const QuorinServer&) = delete;
  QuorinServer& operator=(const QuorinServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string url() const;
  // HTTPS: the PEM certificate of the test CA that issued the server's.
  const std::string& ca_pem() const { return ca_pem_; }

  // Every request to `path` gets `reply` (until scripted again).
  void reply(const std::string& path, StubReply reply);
  // Requests whose path ends in `suffix` and that have no reply of their own.
  void reply_suffix(const std::string& suffix, StubReply reply);
  // All other requests; 404 with an empty body unless set.
  void set_default(StubReply reply);
  // `path` redirects with `status` to `path`/1, that to `path`/2, ..., and
  // `path`/`hops` - 1 to `target`: `hops` redirects in a row.
  void redirect_chain(const std::string& path, int hops, const std::string& target,
                      int status = 302);

  // Replies to `path` wait (after their request is recorded) until released.
  void hold(const std::string& path);
  void release(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // Waits until at least `count` requests are recorded; false after `timeout`.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // Called on a connection's thread for each request, after it is recorded.
  void on_request(std::function<void(const RecordedRequest&)> callback);

 private:
  struct Tls;
  class Connection;
  void accept_loop();
  void serve(int fd);
  StubReply reply_for(const std::string& path) const;  // mutex_ held
  // Waits until `until`, the path is released or the server stops; false when stopping.
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay,
            const std::string& path);

  Mode mode_;
  std::unique_ptr<Tls> tls_;
  std::string ca_pem_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, StubReply> replies_;
  std::vector<std::pair<std::string, StubReply>> suffix_replies_;
  StubReply default_reply_ = StubReply::with_status(404);
  std::map<std::string, bool> held_;
  std::deque<RecordedRequest> requests_;  // a deque: the callback reads its entry unlocked
  std::function<void(const RecordedRequest&)> callback_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connection_threads_;
  std::thread accept_thread_;
};

// A port on 127.0.0.1 where nothing listens (bound, then closed): a connection
// to it is refused.
std::uint16_t refused_port();

}  // namespace qd::test
