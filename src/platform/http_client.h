// The HTTP client of every server request: one blocking request on the calling
// thread, through a client made for that one call and dropped after it.
//
// Over libcurl (one easy handle per client). What every request gets:
// - the time-out T bounds the wait for the final reply head, and T again the
//   reading of its body, each to within a few milliseconds: the transfer's wait
//   for its sockets ends at the deadline (a backstop of 2T covers both);
// - HTTPS verified only against the root certificates compiled into the program;
// - proxies from ALL_PROXY, HTTP_PROXY, HTTPS_PROXY and NO_PROXY (either case),
//   read here and set on the handle; no other proxy setting;
// - redirects followed here, at most 10, http and https only; 301/302/303 turn
//   a POST into a GET without body, 307/308 repeat it; the Authorization header
//   is dropped for good once a redirect leaves the first scheme, host and port;
// - a header value holding a control byte (below 0x20 but tab, or 0x7F) is
//   refused before anything is sent;
// - content type application/json only with a body; no "Expect: 100-continue";
// - no descriptor that a process started meanwhile could inherit: the transfer
//   runs on a short-lived thread with a descriptor table of its own, and its
//   sockets are close-on-exec.
//
// Thread-safety: a client belongs to the thread that made it; `send` blocks
// that thread until the transfer's own thread is done. Any number of clients
// may run at once on different threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace qd {

inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{30'000};
inline constexpr std::size_t kDefaultHttpBodyLimit = std::size_t{1} << 20;
inline constexpr int kMaxHttpRedirects = 10;

enum class HttpMethod { kGet, kPost };

struct HttpRequest {
  HttpMethod method = HttpMethod::kPost;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::optional<std::string> json_body;  // sent with "Content-Type: application/json"
  std::chrono::milliseconds timeout = kDefaultHttpTimeout;
  // false: the reply ends with its head; the body is neither waited for nor kept.
  bool read_body = true;
  // A body longer than this is not kept: the reply says kTooLong.
  std::size_t body_limit = kDefaultHttpBodyLimit;
};

struct HttpReply {
  enum class Body {
    kRead,     // `body` holds the whole body
    kNotRead,  // the request asked not to read it
    kFailed,   // it did not arrive in time or the connection failed; see `body_error`
    kTooLong,  // longer than the request's `body_limit`
  };
  int status = 0;  // of the last reply, after redirects
  Body body_state = Body::kNotRead;
  std::string body;
  std::string body_error;
};

class HttpClient {
 public:
  // Makes the client, or says why it cannot. `extra_root_pem` adds PEM roots to
  // the compiled-in ones; only tests pass it.
  static Result<HttpClient> make(std::string_view extra_root_pem = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Sends the one request of this client. The error is the client's own
  // description of why no reply head came: not sent, refused, redirect limit,
  // time-out. A reply whose body failed is still a reply (see HttpReply::Body).
  Result<HttpReply> send(const HttpRequest& request) &&;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  // The request's transfers on the calling thread; cleans up the handle.
  static Result<HttpReply> perform(std::unique_ptr<Impl> impl, const HttpRequest& request);
  std::unique_ptr<Impl> impl_;
};

// Whether `value` can stand in a header: no byte below 0x20 but tab, no 0x7F.
bool is_valid_header_value(std::string_view value);

}  // namespace qd
