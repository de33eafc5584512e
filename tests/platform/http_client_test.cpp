/*
 * Exercises the HTTP client against local stub servers: reply status and body, the headers sent,
 * time-outs, body limits, redirects, refused header values, TLS roots, proxy variables and
 * inherited descriptors. Most tests first clear every proxy variable with ScopedProxyEnv so that
 * the host's environment cannot reroute their requests. send builds a fresh client for each
 * request, optionally with one extra trusted root, and post builds a request holding only its URL.
 * The stub servers record what they received, and the tests read that back to see what actually
 * went out.
 */
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/ca_roots.h"
#include "support/quorin_server.h"
#include "support/timing.h"

namespace qd {
namespace {

using namespace std::chrono_literals;
using test::QuorinServer;
using test::StubReply;

// A failure to build the client is prefixed "make: " so that it reads apart from a failure of the
// request itself. The extra root, when given, is one more certificate the client trusts, as the
// HTTPS test relies on.
Result<HttpReply> send(HttpRequest request, std::string_view extra_root = {}) {
  auto client = HttpClient::make(extra_root);
  if (!client) return fail("make: " + client.error());
  return std::move(*client).send(request);
}

// No method is set here; the tests below see the client send POST, with no body unless one is
// added.
HttpRequest post(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Clears every proxy variable for the test and sets the given ones; restores on exit.
class ScopedProxyEnv {
 public:
  // Every name in kNames is saved and unset before any of `set` is applied, so only the given
  // variables are in force during the scope.
  explicit ScopedProxyEnv(std::vector<std::pair<std::string, std::string>> set = {}) {
    for (const char* name : kNames) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Puts back each saved value and unsets those that were absent, so one test's variables do not
  // reach the next.
  ~ScopedProxyEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Both spellings of each name are cleared, since the proxy test shows the client honouring
  // either.
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClient, ReportsTheStatusAndBodyOfTheReply) {
  ScopedProxyEnv env;
  QuorinServer server;
  const struct {
    int status;
    std::string body;
  } cases[] = {{200, R"({"ok":true})"}, {201, ""},    {204, ""}, {304, ""},
               {404, "missing"},        {500, "boom"}};
  for (const auto& c : cases) {
    server.reply("/p", StubReply::with_status(c.status, c.body));
    const auto reply = send(post(server.url() + "/p"));
    ASSERT_TRUE(reply) << c.status << ": " << reply.error();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body_state, HttpReply::Body::kRead) << c.status;
    EXPECT_EQ(reply->body, c.body) << c.status;
  }
}

TEST(HttpClient, SendsContentTypeOnlyWithABodyAndNeverExpect) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.set_default(StubReply::with_status(200));
  HttpRequest with_body = post(server.url() + "/json");
  with_body.json_body = R"({"a":1})";
  // A tab is the one control byte allowed in a value, and it must arrive unchanged.
  with_body.headers.emplace_back("Authorization", "Bearer t\tk");
  HttpRequest large = post(server.url() + "/large");
  // 3 << 20 is 3 MiB of 'x' inside quotes, large enough that a client might ask for Expect:
  // 100-continue, which the loop at the end checks never goes out.
  large.json_body = "\"" + std::string(3 << 20, 'x') + "\"";
  ASSERT_TRUE(send(with_body));
  ASSERT_TRUE(send(post(server.url() + "/empty")));
  ASSERT_TRUE(send(large));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t\tk");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  // A POST without a body still states Content-Length 0 and carries no Content-Type.
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[2].body.size(), large.json_body->size());
  for (const auto& request : requests)
    EXPECT_EQ(request.header("Expect"), std::nullopt) << request.target;
}

TEST(HttpClient, ARefusedConnectionIsNotSentWithCurlsDescription) {
  ScopedProxyEnv env;
  // refused_port gives a port nothing listens on, and the error keeps libcurl's own description of
  // the failed connection.
  const auto reply = send(post("http://127.0.0.1:" + std::to_string(test::refused_port()) + "/p"));
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().find("Failed to connect"), std::string::npos) << reply.error();
}

// A time-out ends its wait within a small margin, never early; the margin is
// generous for a loaded run, and wider for an instrumented one.
constexpr auto kTimeOut = 400ms;
constexpr auto kTimeOutMargin = test::timing_margin(300ms);

// Measures on the steady clock, which does not jump with wall-clock changes, and requires at least
// 400 ms but less than 400 ms plus the margin. The reply is returned for the caller to check.
Result<HttpReply> send_within_time_out(HttpRequest request) {
  request.timeout = kTimeOut;
  const auto start = std::chrono::steady_clock::now();
  auto reply = send(std::move(request));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, kTimeOut);
  EXPECT_LT(took, kTimeOut + kTimeOutMargin);
  return reply;
}

TEST(HttpClient, AServerThatNeverAnswersTimesOut) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.reply("/silent", StubReply::never_answers());
  const auto reply = send_within_time_out(post(server.url() + "/silent"));
  ASSERT_FALSE(reply);
  // The message names the time-out in milliseconds and says no reply came, which tells it apart
  // from a time-out while reading the body.
  EXPECT_EQ(reply.error(), "Operation timed out after 400 milliseconds without a reply");
}

// The time-out bounds the wait for the head and, again, the reading of the body:
// a reply whose head and body each come within it passes even when the two
// together take longer.
TEST(HttpClient, TheTimeOutBoundsHeadAndBodySeparately) {
  ScopedProxyEnv env;
  QuorinServer server;
  StubReply slow = StubReply::with_status(200, "late body");
  // The head comes after 600 ms and the body 600 ms later, 1.2 s in all against a 1 s time-out,
  // yet each part alone is within it.
  slow.delay = 600ms;
  slow.body_delay = 600ms;
  server.reply("/slow", slow);
  StubReply stalled = StubReply::with_status(200, "never");
  // The body never comes, so the head arrives and the body read must hit the time-out.
  stalled.body_delay = test::kForever;
  server.reply("/stalled", stalled);

  HttpRequest request = post(server.url() + "/slow");
  request.timeout = 1s;
  const auto reply = send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body_state, HttpReply::Body::kRead);
  EXPECT_EQ(reply->body, "late body");

  request.url = server.url() + "/stalled";
  const auto cut = send_within_time_out(request);
  // The request still succeeds because the status is known; the body's failure is kept in
  // body_state and body_error instead.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->status, 200);
  EXPECT_EQ(cut->body_state, HttpReply::Body::kFailed);
  EXPECT_EQ(cut->body_error, "Operation timed out after 400 milliseconds reading the reply body");

  // Not reading the body: the reply ends with its head.
  request.read_body = false;
  // With the body not read, the stalled body cannot fail the reply: it ends with its head and is
  // marked kNotRead.
  request.timeout = 30s;
  const auto head_only = send(request);
  ASSERT_TRUE(head_only) << head_only.error();
  EXPECT_EQ(head_only->status, 200);
  EXPECT_EQ(head_only->body_state, HttpReply::Body::kNotRead);
}

TEST(HttpClient, ABodyLongerThanTheLimitIsReportedAsTooLong) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.reply("/ten", StubReply::with_status(200, std::string(10, 'a')));
  server.reply("/eleven", StubReply::with_status(200, std::string(11, 'a')));
  // (1 << 20) + 1 is 1048577 bytes, one past a mebibyte; it is expected to be too long under
  // kDefaultHttpBodyLimit.
  server.reply("/big", StubReply::with_status(200, std::string((1 << 20) + 1, 'b')));
  // A body of exactly the limit is read whole, while one byte over gives kTooLong on a reply that
  // still succeeds.
  const struct {
    std::string path;
    std::size_t limit;
    HttpReply::Body expected;
  } cases[] = {
      {"/ten", 10, HttpReply::Body::kRead},
      {"/eleven", 10, HttpReply::Body::kTooLong},
      {"/big", kDefaultHttpBodyLimit, HttpReply::Body::kTooLong},
  };
  for (const auto& c : cases) {
    HttpRequest request = post(server.url() + c.path);
    request.body_limit = c.limit;
    const auto reply = send(request);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ(reply->body_state, c.expected) << c.path;
  }
}

TEST(HttpClient, FollowsTenRedirectsAndFailsTheEleventhAsNotSent) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.reply("/final", StubReply::with_status(200, "arrived"));
  // Ten hops of 307, which keeps the POST, still reach /final; the eleven-hop chain goes one past
  // the ten the client follows.
  server.redirect_chain("/ten", 10, "/final", 307);
  server.redirect_chain("/eleven", 11, "/final", 307);
  server.reply("/ftp", StubReply::redirect(302, "ftp://127.0.0.1/x"));

  const auto ten = send(post(server.url() + "/ten"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->body, "arrived");

  const auto eleven = send(post(server.url() + "/eleven"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "Maximum (10) redirects followed");
  // The eleven-hop chain never reaches /final, so the single request recorded there is the ten-hop
  // one.
  EXPECT_TRUE(server.requests_to("/final").size() == 1u);

  const auto ftp = send(post(server.url() + "/ftp"));
  ASSERT_FALSE(ftp);
  // A redirect to another scheme is refused, and the error names that scheme.
  EXPECT_NE(ftp.error().find("ftp"), std::string::npos) << ftp.error();
}

TEST(HttpClient, RedirectsKeepOrDropTheMethodByStatus) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.reply("/to", StubReply::with_status(200));
  const struct {
    int status;
    std::string method;
    std::string body;
  } cases[] = {
      {301, "GET", ""},    {302, "GET", ""},    {303, "GET", ""},
      {307, "POST", "{}"}, {308, "POST", "{}"},
  };
  for (const auto& c : cases) {
    const std::string from = "/from" + std::to_string(c.status);
    server.reply(from, StubReply::redirect(c.status, "/to"));
    HttpRequest request = post(server.url() + from);
    request.json_body = "{}";
    ASSERT_TRUE(send(request)) << c.status;
    // The last recorded request is the one that followed the redirect, so it shows the method and
    // body after the change.
    const auto last = server.requests().back();
    EXPECT_EQ(last.target, "/to");
    EXPECT_EQ(last.method, c.method) << c.status;
    EXPECT_EQ(last.body, c.body) << c.status;
    EXPECT_EQ(last.header("Content-Type").has_value(), !c.body.empty()) << c.status;
  }
}

// The bearer token goes only to the scheme, host and port that it was meant
// for; once a redirect leaves them it is not sent again, even on the way back.
TEST(HttpClient, TheAuthorizationHeaderNeverFollowsARedirectElsewhere) {
  ScopedProxyEnv env;
  QuorinServer home;
  QuorinServer other;
  home.reply("/final", StubReply::with_status(200));
  other.reply("/final", StubReply::with_status(200));
  // /same stays on the same origin, /port moves to another server's port, /host reaches home
  // through the name "localhost" rather than home.url()'s host, and /away-and-back leaves and then
  // returns.
  home.reply("/same", StubReply::redirect(308, home.url() + "/final"));
  home.reply("/port", StubReply::redirect(308, other.url() + "/final"));
  home.reply("/host", StubReply::redirect(
                          308, "http://localhost:" + std::to_string(home.port()) + "/final"));
  home.reply("/away-and-back", StubReply::redirect(308, other.url() + "/back"));
  other.reply("/back", StubReply::redirect(308, home.url() + "/final"));

  const struct {
    std::string path;
    QuorinServer* lands;
    bool authorized;
  } cases[] = {
      {"/same", &home, true},
      {"/port", &other, false},
      {"/host", &home, false},
      {"/away-and-back", &home, false},
  };
  for (const auto& c : cases) {
    HttpRequest request = post(home.url() + c.path);
    request.headers.emplace_back("Authorization", "Bearer secret");
    const auto reply = send(request);
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    EXPECT_EQ(reply->status, 200);
    const auto last = c.lands->requests_to("/final").back();
    EXPECT_EQ(last.header("Authorization").has_value(), c.authorized) << c.path;
    // The first request home carried the token, so each absence seen above is the header being
    // dropped on a redirect.
    EXPECT_EQ(home.requests().front().header("Authorization"), "Bearer secret");
  }
  // other is never the token's origin, so no request to it may carry the header on any path.
  for (const auto& request : other.requests())
    EXPECT_FALSE(request.header("Authorization")) << request.target;
}

TEST(HttpClient, AHeaderValueWithAControlByteIsNotSent) {
  ScopedProxyEnv env;
  QuorinServer server;
  server.set_default(StubReply::with_status(200));
  // CR, LF, NUL, any other C0 byte and DEL make the request fail before it is sent; a tab and
  // UTF-8 bytes above 0x7f pass.
  const struct {
    std::string value;
    bool sent;
  } cases[] = {
      {"Bearer abc\r\nX-Injected: yes", false},
      {"Bearer abc\nX-Injected: yes", false},
      {"Bearer abc\r", false},
      {std::string("Bearer a\0b", 10), false},
      {"Bearer a\x1f", false},
      {"Bearer a\x7f", false},
      {"Bearer a\tb", true},
      {"Bearer gr\xc3\xbc\xc3\x9f", true},
  };
  for (const auto& c : cases) {
    const std::size_t before = server.requests().size();
    HttpRequest request = post(server.url() + "/h");
    request.headers.emplace_back("Authorization", c.value);
    const auto reply = send(request);
    EXPECT_EQ(reply.ok(), c.sent) << testing::PrintToString(c.value);
    // The server's count rises only for values that were sent, so a refused value never reaches
    // the wire in any form.
    EXPECT_EQ(server.requests().size(), before + (c.sent ? 1 : 0));
  }
  // No value may have split into a second header on the server side.
  for (const auto& request : server.requests()) EXPECT_FALSE(request.header("X-Injected"));
}

TEST(HttpClient, HttpsTrustsOnlyTheCompiledInRoots) {
  ScopedProxyEnv env;
  // The server answers over TLS with a certificate from its own test CA.
  QuorinServer server(QuorinServer::Mode::kHttps);
  server.set_default(StubReply::with_status(200, "secure"));
  EXPECT_GT(kCompiledRootCount, 0u);

  // The test CA is unknown to the program, also when OpenSSL's own variables name it.
  const auto ca_file = std::filesystem::path(testing::TempDir()) / "quorin-test-ca.pem";
  // The CA is also named through SSL_CERT_FILE and CURL_CA_BUNDLE, which the client must ignore;
  // both are unset right after the send so later tests do not see them.
  std::ofstream(ca_file) << server.ca_pem();
  ::setenv("SSL_CERT_FILE", ca_file.c_str(), 1);
  ::setenv("CURL_CA_BUNDLE", ca_file.c_str(), 1);
  const auto refused = send(post(server.url() + "/p"));
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("CURL_CA_BUNDLE");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
  // The handshake fails before any request, so the server records none.
  EXPECT_TRUE(server.requests().empty());

  // Given as a test root, it is trusted: the handshake and request go through.
  const auto trusted = send(post(server.url() + "/p"), server.ca_pem());
  ASSERT_TRUE(trusted) << trusted.error();
  EXPECT_EQ(trusted->body, "secure");
}

// Each variable, in either case, sends the request through the proxy stand-in;
// NO_PROXY (either case) exempts a host.
TEST(HttpClient, ProxiesComeFromTheEnvironmentInBothCases) {
  QuorinServer proxy;
  proxy.set_default(StubReply::with_status(200, "via proxy"));
  QuorinServer target;
  target.set_default(StubReply::with_status(200, "direct"));
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  // absent is an address nothing listens on, so any reply there can only come through the proxy.
  const std::string absent = "127.0.0.1:" + std::to_string(test::refused_port());

  // For http the proxy sees the absolute URL. For https it sees only host:port, the target of
  // CONNECT. An https proxy variable does not apply to a plain http URL.
  const struct {
    std::vector<std::pair<std::string, std::string>> env;
    std::string url;
    std::string proxy_sees;  // empty: goes direct
  } cases[] = {
      {{{"http_proxy", proxy_url}}, "http://" + absent + "/a", "http://" + absent + "/a"},
      {{{"HTTP_PROXY", proxy_url}}, "http://" + absent + "/b", "http://" + absent + "/b"},
      {{{"all_proxy", proxy_url}}, "http://" + absent + "/c", "http://" + absent + "/c"},
      {{{"ALL_PROXY", proxy_url}}, "http://" + absent + "/d", "http://" + absent + "/d"},
      {{{"https_proxy", proxy_url}}, "https://" + absent + "/e", absent},
      {{{"HTTPS_PROXY", proxy_url}}, "https://" + absent + "/f", absent},
      {{{"HTTPS_PROXY", proxy_url}}, target.url() + "/g", ""},
      {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, target.url() + "/h", ""},
      {{{"http_proxy", proxy_url}, {"no_proxy", "127.0.0.1"}}, target.url() + "/i", ""},
  };
  for (const auto& c : cases) {
    ScopedProxyEnv env(c.env);
    const std::size_t before = proxy.requests().size();
    const auto reply = send(post(c.url));
    // Direct cases must reach the target and leave the proxy's count unchanged.
    if (c.proxy_sees.empty()) {
      ASSERT_TRUE(reply) << c.url << ": " << reply.error();
      EXPECT_EQ(reply->body, "direct") << c.url;
      EXPECT_EQ(proxy.requests().size(), before) << c.url;
    } else {
      ASSERT_EQ(proxy.requests().size(), before + 1) << c.url;
      EXPECT_EQ(proxy.requests().back().target, c.proxy_sees);
      if (c.url.starts_with("http:")) {
        ASSERT_TRUE(reply) << reply.error();
        EXPECT_EQ(reply->body, "via proxy");
      } else {
        EXPECT_EQ(proxy.requests().back().method, "CONNECT");
      }
    }
  }
}

// The descriptors of this process that a started program would inherit (no
// close-on-exec mark), with what each names.
std::map<int, std::string> inheritable_descriptors() {
  // Lists /proc/self/fd and reads each descriptor's flags field from /proc/self/fdinfo, which the
  // kernel writes in octal, hence std::oct.
  std::map<int, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string field;
    unsigned long flags = 0;
    while (info >> field) {
      if (field == "flags:") {
        info >> std::oct >> flags;
        break;
      }
    }
    // A missing or unreadable flags field leaves the stream failed, and that descriptor is skipped
    // like one marked close-on-exec.
    if (!info || (flags & O_CLOEXEC) != 0) continue;
    std::error_code error;
    // The error_code form of read_symlink gives an empty name, rather than throwing, for a
    // descriptor closed since the listing.
    found[fd] = std::filesystem::read_symlink(entry.path(), error).string();
  }
  return found;
}

// This machine's name, if it names the loopback address alone (so that a
// request to it goes nowhere else), or none.
std::optional<std::string> loopback_host_name() {
  char name[256] = {};
  // One byte is held back and the buffer starts zeroed, so a truncated name is still terminated.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(name, nullptr, &hints, &found) != 0) return std::nullopt;
  bool loopback = true;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET ||
        reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr != htonl(INADDR_LOOPBACK))
      loopback = false;
  }
  ::freeaddrinfo(found);
  if (!loopback) return std::nullopt;
  return std::string(name);
}

// A request in flight, by address and by a name that the resolver looks up,
// plainly and through a proxy: none of the descriptors it holds open (sockets,
// the resolver's and the transfer's wake-up pairs) would reach a child process.
TEST(HttpClient, NoDescriptorOfARequestInFlightIsInherited) {
  QuorinServer server;
  // The server holds these requests unanswered, keeping each in flight while descriptors are
  // listed; the second target is the absolute form a proxied request carries.
  const auto hold = [&] {
    server.hold("/held");
    server.hold("http://example.invalid/held");  // as a proxy sees it
  };
  hold();
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> env;
  };
  std::vector<Case> cases = {
      {"http://127.0.0.1:" + port + "/held", {}},
      {"http://example.invalid/held", {{"http_proxy", "http://localhost:" + port}}},
  };
  // libcurl answers "localhost" itself; a name of the machine goes through its resolver thread.
  if (auto host = loopback_host_name()) {
    cases.push_back({"http://" + *host + ":" + port + "/held", {}});
  } else {
    std::printf("no name of this machine names the loopback address alone: resolver not tried\n");
  }
  // The baseline is taken before any request, so only descriptors opened by the requests show up
  // in the comparison.
  const auto before = inheritable_descriptors();
  for (const auto& c : cases) {
    ScopedProxyEnv env(c.env);
    const std::size_t seen = server.requests().size();
    std::thread request([&] {
      HttpRequest held = post(c.url);
      held.timeout = 20s;
      (void)send(held);
    });
    // Waits until the server has the request, so that its sockets and wake-up pairs are open when
    // the descriptors are listed.
    const bool arrived = server.wait_for_requests(seen + 1);
    auto during = inheritable_descriptors();
    // Released before asserting, so the thread can finish and be joined even when the request
    // never arrived; hold then re-arms the paths for the next case.
    server.release("/held");
    server.release("http://example.invalid/held");
    request.join();
    hold();
    ASSERT_TRUE(arrived) << c.url;
    // Dropping the baseline leaves only the descriptors opened during the request that lack
    // close-on-exec.
    for (const auto& [fd, name] : before) during.erase(fd);
    EXPECT_TRUE(during.empty()) << c.url << ": " << ::testing::PrintToString(during);
  }
}

}  // namespace
}  // namespace qd
