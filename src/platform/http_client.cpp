#include "platform/http_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ascii.h"
#include "platform/ca_roots.h"

namespace qd {

namespace {

using Clock = std::chrono::steady_clock;

void init_curl_once() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

// RFC 9110 token characters.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool ok =
        is_ascii_digit(c) || is_ascii_alpha(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    if (!ok || c == 0) return false;
  }
  return true;
}

// The first of `names` that is set to a non-empty value, or "".
std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = Origin{scheme, ascii_lower(host), port};
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return origin;
}

bool is_followed_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State of one hop, shared with the libcurl callbacks.
struct Transfer {
  Clock::time_point deadline;  // of the phase in progress
  std::chrono::milliseconds timeout{};
  bool read_body = true;
  std::size_t body_limit = 0;

  int head_status = 0;  // of the head being read
  bool head_has_location = false;
  bool final_head = false;  // the head of the reply that counts is complete
  int final_status = 0;
  bool redirect_head = false;  // a complete head that asks for a redirect
  bool timed_out = false;
  bool too_long = false;
  bool stopped_after_head = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // Status line: "HTTP/1.1 200 OK" or "HTTP/2 204".
    t.head_status = 0;
    t.head_has_location = false;
    const auto blank = line.find(' ');
    if (blank != std::string_view::npos) {
      int code = 0;
      std::size_t i = blank + 1;
      for (int k = 0; k < 3 && i < line.size() && is_ascii_digit(line[i]); ++k, ++i) {
        code = code * 10 + (line[i] - '0');
      }
      t.head_status = code;
    }
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.head_status < 200) return n;  // an interim head (100, 103) or none
    if (is_followed_redirect(t.head_status) && t.head_has_location) {
      t.redirect_head = true;
      return n;
    }
    t.final_head = true;
    t.final_status = t.head_status;
    t.deadline = Clock::now() + t.timeout;  // the body gets the time-out again
    if (!t.read_body) {
      t.stopped_after_head = true;
      return 0;  // ends the transfer here
    }
    return n;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos &&
      equals_ignoring_ascii_case(line.substr(0, colon), "location")) {
    t.head_has_location = true;
  }
  return n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (!t.final_head) return n;  // the body of a redirect: dropped
  if (n > t.body_limit - t.body.size()) {
    t.too_long = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

// Runs the transfer of `curl` to its end on `multi`, and cuts it off when the
// deadline of its phase (`t.deadline`, moved on by the final head) passes:
// the wait for the sockets ends at that deadline at the latest, so the bound
// holds to within a wake-up. (libcurl's own loop would look at the time only
// about once a second while nothing arrives.)
CURLcode run_transfer(CURLM* multi, CURL* curl, Transfer& t) {
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
    int queued = 0;
    bool done = false;
    while (const CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t.deadline - Clock::now());
    if (left.count() <= 0) {
      t.timed_out = true;
      result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // libcurl shortens the wait for timers of its own (the backstop among them).
    const int wait = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    if (curl_multi_poll(multi, nullptr, 0, wait, nullptr) != CURLM_OK) {
      result = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  return result;
}

long remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<long>(left.count()) : 1L;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool slist_append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown == nullptr) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

// Every socket of a transfer is close-on-exec, also where the transfer cannot
// have a descriptor table of its own (below).
curl_socket_t open_socket(void* /*user*/, curlsocktype /*purpose*/, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Closes every descriptor above standard error in the calling thread's table.
void close_descriptors_above_stderr() {
  if (::close_range(3, ~0U, 0) == 0) return;
  // Kernels before 5.9: close them one by one.
  DIR* folder = ::opendir("/proc/thread-self/fd");
  if (folder == nullptr) return;
  std::vector<int> open;
  while (const dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(folder)) open.push_back(fd);
  }
  ::closedir(folder);
  for (int fd : open) ::close(fd);
}

// Runs `work` on a thread of its own whose descriptor table is private to it
// (and to the threads it starts), and waits for it.
//
// libcurl opens descriptors that it does not mark close-on-exec: the wake-up
// socket pair of the transfer and the pair of its resolver thread. A process
// that another thread starts meanwhile (the web view's helpers) would inherit
// them, and any socket that a callback cannot reach. In a table of its own,
// nothing that the transfer opens is in the table that other threads fork
// from. The new table starts as a copy of the process's; those copies are
// closed at once, so that no file that another thread closes stays open here.
// Everything the transfer opens it also closes on this thread (the handle is
// cleaned up in `work`), as the numbers mean nothing in any other table.
//
// Where the table cannot be made private (a sandbox that forbids unshare) or
// no thread can be started, `work` runs as it is; its sockets are still
// close-on-exec (open_socket).
void run_with_private_descriptors(const std::function<void()>& work) {
  std::thread worker;
  try {
    worker = std::thread([&work] {
      if (::unshare(CLONE_FILES) == 0) close_descriptors_above_stderr();
      work();
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  worker.join();
}

}  // namespace

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

struct HttpClient::Impl {
  CURL* curl = nullptr;
  // Runs the transfers of `curl` and holds their connections. Made by
  // `perform`, on the transfer's thread: its wake-up pair is not close-on-exec.
  CURLM* multi = nullptr;
  std::string roots;  // compiled-in roots plus a test root; empty: the compiled-in ones alone
  char error[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::make(std::string_view extra_root_pem) {
  init_curl_once();
  auto impl = std::make_unique<Impl>();
  impl->curl = curl_easy_init();
  if (impl->curl == nullptr) return fail("libcurl could not make a handle");
  if (!extra_root_pem.empty()) {
    impl->roots.assign(kCompiledRootsPem, kCompiledRootsPemSize);
    impl->roots.push_back('\n');
    impl->roots.append(extra_root_pem);
  }
  return HttpClient(std::move(impl));
}

Result<HttpReply> HttpClient::send(const HttpRequest& request) && {
  // The client ends with this call: its handle is cleaned up before it returns.
  if (impl_ == nullptr) return fail("The HTTP client has already sent its request");
  std::optional<Result<HttpReply>> result;
  run_with_private_descriptors([&] {
    try {
      result.emplace(perform(std::move(impl_), request));
    } catch (const std::exception& e) {  // no memory: it cannot escape this thread
      result.emplace(fail(e.what()));
    }
  });
  return std::move(*result);
}

// One pass of the loop per hop, in libcurl's order: this hop's options, the
// transfer, its reply or its error, then the redirect to the next hop. It stays
// one long function on purpose: every option depends on this hop's URL, method
// and headers, and the redirect rules (method, body, Authorization) read best
// beside the request they change.
Result<HttpReply> HttpClient::perform(std::unique_ptr<Impl> impl, const HttpRequest& request) {
  CURL* const curl = impl->curl;
  char* const error = impl->error;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail("Invalid header name: " + name);
    if (!is_valid_header_value(value)) {
      return fail("The value of the header " + name +
                  " holds a character that cannot stand in a header");
    }
  }
  const auto first_origin = origin_of(request.url);
  impl->multi = curl_multi_init();
  if (impl->multi == nullptr) return fail("libcurl could not make a handle");

  curl_blob roots{};
  if (impl->roots.empty()) {
    roots.data = const_cast<char*>(kCompiledRootsPem);
    roots.len = kCompiledRootsPemSize;
  } else {
    roots.data = impl->roots.data();
    roots.len = impl->roots.size();
  }
  roots.flags = CURL_BLOB_NOCOPY;

  const auto start = Clock::now();
  const auto head_deadline = start + request.timeout;
  const auto backstop = start + 2 * request.timeout;

  std::string url = request.url;
  HttpMethod method = request.method;
  bool with_body = method == HttpMethod::kPost && request.json_body.has_value();
  bool with_auth = true;

  for (int redirects = 0;; ++redirects) {
    Transfer t;
    t.deadline = head_deadline;
    t.timeout = request.timeout;
    t.read_body = request.read_body;
    t.body_limit = request.body_limit;

    Slist headers;
    for (const auto& [name, value] : request.headers) {
      if (!with_auth && equals_ignoring_ascii_case(name, "authorization")) continue;
      if (!slist_append(headers, name + ": " + value)) return fail("Out of memory");
    }
    // "Content-Type:" with nothing after it keeps libcurl from adding its own.
    if (!slist_append(headers, with_body ? "Content-Type: application/json" : "Content-Type:") ||
        !slist_append(headers, "Expect:")) {
      return fail("Out of memory");
    }

    const auto origin = origin_of(url);
    const bool https = origin && origin->scheme == "https";
    const std::string proxy =
        https ? first_env({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
              : first_env({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
    const std::string no_proxy = first_env({"no_proxy", "NO_PROXY"});

    error[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    if (method == HttpMethod::kGet) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(with_body ? request.json_body->size() : 0));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, with_body ? request.json_body->data() : "");
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // "" means none
    curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_PROXY_CAINFO_BLOB, &roots);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, remaining_ms(head_deadline));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, remaining_ms(backstop));

    const CURLcode rc = run_transfer(impl->multi, curl, t);
    const std::string description = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);

    if (t.final_head) {
      HttpReply reply;
      reply.status = t.final_status;
      if (t.stopped_after_head) {
        reply.body_state = HttpReply::Body::kNotRead;
      } else if (t.too_long) {
        reply.body_state = HttpReply::Body::kTooLong;
      } else if (rc == CURLE_OK) {
        reply.body_state = HttpReply::Body::kRead;
        reply.body = std::move(t.body);
      } else {
        reply.body_state = HttpReply::Body::kFailed;
        reply.body_error = t.timed_out || rc == CURLE_OPERATION_TIMEDOUT
                               ? "Operation timed out after " +
                                     std::to_string(request.timeout.count()) +
                                     " milliseconds reading the reply body"
                               : description;
      }
      return reply;
    }
    if (rc != CURLE_OK) {
      if (t.timed_out) {
        return fail("Operation timed out after " + std::to_string(request.timeout.count()) +
                    " milliseconds without a reply");
      }
      return fail(description);
    }
    if (!t.redirect_head) return fail("The server sent no reply head");

    // A redirect: follow it by hand, so that the limit, the method and the
    // Authorization header are decided here.
    if (redirects + 1 > kMaxHttpRedirects) {
      return fail("Maximum (" + std::to_string(kMaxHttpRedirects) + ") redirects followed");
    }
    char* next = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr) {
      return fail("The redirect location is not a valid URL");
    }
    url = next;
    if (t.head_status != 307 && t.head_status != 308 && method == HttpMethod::kPost) {
      method = HttpMethod::kGet;
      with_body = false;
    }
    if (with_auth && (!first_origin || origin_of(url) != first_origin)) with_auth = false;
  }
}

}  // namespace qd
