#include "support/quorin_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "support/loopback.h"

namespace qd::test {

namespace {

// ASCII-only lowering, used to compare header names and the Connection value case-insensitively.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only for the status line; unlisted codes get the generic phrase.
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

// Certificate setup fails by throwing out of the constructor.
[[noreturn]] void openssl_failed(const char* what) {
  throw std::runtime_error(std::string("test certificates: ") + what);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

// The context names both issuer and subject, so "hash" and "keyid" are computed from their keys.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) openssl_failed("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With no issuer the certificate is self-signed. Version value 2 is X.509 v3, which extensions
// require. It is valid from an hour before now for a week.
Cert make_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
                      long serial, bool ca) {
  Cert cert(X509_new());
  if (!cert) openssl_failed("X509_new");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Quorin test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) openssl_failed("X509_sign");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // Memory BIO data is not NUL-terminated, so the length is passed.
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return pem;
}

}  // namespace

StubReply StubReply::with_status(int status, std::string body) {
  StubReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

StubReply StubReply::redirect(int status, std::string location) {
  StubReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// kForever makes wait block until the server stops, so the request never gets an answer.
StubReply StubReply::never_answers() {
  StubReply reply;
  reply.delay = kForever;
  return reply;
}

// Drops the query. A target not starting with '/', such as a CONNECT authority or an absolute URL,
// is returned whole.
std::string RecordedRequest::path() const {
  if (!target.starts_with('/')) return target;
  return target.substr(0, target.find('?'));
}

// Returns the first header whose name matches ignoring ASCII case.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

// The TLS side of an HTTPS server: its context with the server certificate.
struct QuorinServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// One accepted connection, plain or TLS.
class QuorinServer::Connection {
 public:
  // The TLS handshake runs here on the connection thread; a failed one marks the connection
  // broken, so serve skips its loop but still closes the fd.
  Connection(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx == nullptr) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd);
    if (SSL_accept(ssl_) != 1) broken_ = true;
  }
  ~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
  }
  bool broken() const { return broken_; }

  // Reads some bytes; 0 at the end or on an error.
  std::size_t read(char* buf, std::size_t size) {
    if (ssl_ != nullptr) {
      const int n = SSL_read(ssl_, buf, static_cast<int>(size));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    const ssize_t n = ::recv(fd_, buf, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Loops over partial writes. MSG_NOSIGNAL keeps a peer that has closed from raising SIGPIPE.
  bool write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_ != nullptr) {
        const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
      } else {
        const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
      }
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool broken_ = false;
};

// Certificates and TLS context are ready before any connection, and the accept thread starts last,
// once every member it reads is set.
QuorinServer::QuorinServer(Mode mode) : mode_(mode) {
  if (mode == Mode::kHttps) {
    Pkey ca_key(EVP_EC_gen("P-256"));
    Pkey server_key(EVP_EC_gen("P-256"));
    if (!ca_key || !server_key) openssl_failed("EVP_EC_gen");
    Cert ca = make_certificate("Quorin test root", ca_key.get(), nullptr, ca_key.get(), 1, true);
    Cert server = make_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(), 2, false);
    ca_pem_ = to_pem(ca.get());
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (tls_->ctx == nullptr || SSL_CTX_use_certificate(tls_->ctx, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->ctx, server_key.get()) != 1) {
      openssl_failed("SSL_CTX");
    }
  }

  listen_fd_ = bind_loopback(port_, 64);
  if (listen_fd_ < 0) throw std::runtime_error("stand-in server: bind");
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("stand-in server: pipe");
  }
  accept_thread_ = std::thread([this] { accept_loop(); });
}

// Stopping and shutting sockets under the lock makes blocked reads return 0 and waits in wait()
// end. The accept thread is joined before taking connection_threads_, so no thread is added after
// the swap.
QuorinServer::~QuorinServer() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  const char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
  accept_thread_.join();
  {
    std::lock_guard lock(mutex_);
    threads.swap(connection_threads_);
  }
  for (auto& thread : threads) thread.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

std::string QuorinServer::url() const {
  return std::string(mode_ == Mode::kHttps ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(port_);
}

void QuorinServer::reply(const std::string& path, StubReply reply) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(reply);
}

// Suffix replies are tried in the order added, and the first match wins.
void QuorinServer::reply_suffix(const std::string& suffix, StubReply reply) {
  std::lock_guard lock(mutex_);
  suffix_replies_.emplace_back(suffix, std::move(reply));
}

void QuorinServer::set_default(StubReply reply) {
  std::lock_guard lock(mutex_);
  default_reply_ = std::move(reply);
}

// For path "/r", 3 hops and target "/t": /r goes to /r/1, /r/1 to /r/2, and /r/2 to /t. With 0
// hops nothing is registered.
void QuorinServer::redirect_chain(const std::string& path, int hops, const std::string& target,
                                  int status) {
  for (int i = 0; i < hops; ++i) {
    const std::string from = i == 0 ? path : path + "/" + std::to_string(i);
    const std::string to = i + 1 == hops ? target : path + "/" + std::to_string(i + 1);
    reply(from, StubReply::redirect(status, to));
  }
}

void QuorinServer::hold(const std::string& path) {
  std::lock_guard lock(mutex_);
  held_[path] = true;
}

// Waiting connections re-check their hold when woken.
void QuorinServer::release(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    held_[path] = false;
  }
  changed_.notify_all();
}

std::vector<RecordedRequest> QuorinServer::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

std::vector<RecordedRequest> QuorinServer::requests_to(const std::string& path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& request : requests_) {
    if (request.path() == path) out.push_back(request);
  }
  return out;
}

// True once at least count requests are recorded, false if the timeout passes first.
bool QuorinServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void QuorinServer::on_request(std::function<void(const RecordedRequest&)> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

// Caller holds mutex_. Lookup order is exact path, then suffixes in order added, then the default.
StubReply QuorinServer::reply_for(const std::string& path) const {
  if (const auto it = replies_.find(path); it != replies_.end()) return it->second;
  for (const auto& [suffix, reply] : suffix_replies_) {
    if (path.ends_with(suffix)) return reply;
  }
  return default_reply_;
}

// First waits while the path is held, then for the delay. Returns false when the server is
// stopping, and the caller then closes without answering.
bool QuorinServer::wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds delay,
                        const std::string& path) {
  const auto released = [&] {
    const auto it = held_.find(path);
    return it == held_.end() || !it->second;
  };
  changed_.wait(lock, [&] { return stopping_ || released(); });
  if (delay == kForever) {
    changed_.wait(lock, [&] { return stopping_; });
  } else if (delay.count() > 0) {
    changed_.wait_for(lock, delay, [&] { return stopping_; });
  }
  return !stopping_;
}

void QuorinServer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    // A failed poll, e.g. one interrupted by a signal, is retried.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // An fd accepted after stopping_ was set would miss the destructor's shutdown, so it is closed
    // here instead.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    connection_threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void QuorinServer::serve(int fd) {
  {
    // Scoped so the SSL object is freed before the fd is closed below.
    Connection connection(fd, tls_ ? tls_->ctx : nullptr);
    std::string buffer;
    char chunk[16384];
    while (!connection.broken()) {
      // The head.
      std::size_t head_end;
      // The buffer may already hold bytes of a following pipelined request.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const std::size_t n = connection.read(chunk, sizeof chunk);
        if (n == 0) goto done;
        buffer.append(chunk, n);
      }
      RecordedRequest request;
      {
        const std::string head = buffer.substr(0, head_end);
        buffer.erase(0, head_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const auto sp1 = request_line.find(' ');
        const auto sp2 = request_line.rfind(' ');
        // A request line without two separate spaces ends the connection.
        if (sp1 == std::string::npos || sp2 <= sp1) break;
        request.method = request_line.substr(0, sp1);
        request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
        while (line_end != std::string::npos && line_end < head.size()) {
          const std::size_t start = line_end + 2;
          line_end = head.find("\r\n", start);
          const std::string line = head.substr(
              start, line_end == std::string::npos ? std::string::npos : line_end - start);
          const auto colon = line.find(':');
          // Lines without a colon are skipped; values are trimmed of spaces and tabs at both ends.
          if (colon == std::string::npos) continue;
          std::string value = line.substr(colon + 1);
          const auto first = value.find_first_not_of(" \t");
          value = first == std::string::npos ? std::string() : value.substr(first);
          while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
          request.headers.emplace_back(line.substr(0, colon), value);
        }
      }
      // The body, by Content-Length.
      std::size_t length = 0;
      if (const auto value = request.header("Content-Length")) {
        const auto res = std::from_chars(value->data(), value->data() + value->size(), length);
        // A Content-Length that is not all digits ends the connection.
        if (res.ec != std::errc() || res.ptr != value->data() + value->size()) break;
      }
      // Read straight into the body: a large one is neither grown nor copied.
      request.body.reserve(length);
      // Buffered bytes go into the body first, and the rest is read in steps of at most 1 MiB.
      request.body.append(buffer, 0, std::min(length, buffer.size()));
      buffer.erase(0, std::min(length, buffer.size()));
      while (request.body.size() < length) {
        const std::size_t had = request.body.size();
        request.body.resize(std::min(length, had + (std::size_t{1} << 20)));
        const std::size_t n = connection.read(request.body.data() + had, request.body.size() - had);
        request.body.resize(had + n);
        // A connection closed mid-body ends serving, and that request is not recorded.
        if (n == 0) goto done;
      }

      const std::string path = request.path();
      StubReply reply;
      std::function<void(const RecordedRequest&)> callback;
      const RecordedRequest* recorded;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        // The pointer is used after the lock is released, which depends on recorded entries never
        // moving.
        recorded = &requests_.back();  // entries stay where they are and never change
        // The reply is chosen before the callback runs, so a callback changing replies affects
        // only later requests.
        reply = reply_for(path);
        callback = callback_;
      }
      changed_.notify_all();
      // Called outside the lock, so the callback may call server methods that take mutex_.
      if (callback) callback(*recorded);

      {
        std::unique_lock lock(mutex_);
        if (!wait(lock, reply.delay, path)) break;
      }
      // 204, 304 and HEAD replies carry neither a body nor a Content-Length.
      const bool no_body = reply.status == 204 || reply.status == 304 || recorded->method == "HEAD";
      std::string head =
          "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
      for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
      if (!no_body) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      if (recorded->method == "CONNECT") head += "Connection: close\r\n";
      head += "\r\n";
      // Without a body delay, head and body go out in one write.
      if (reply.body_delay.count() == 0 && !no_body) head += reply.body;
      if (!connection.write(head)) break;
      // With a body delay the head is sent first, so clients see headers before the body arrives.
      if (reply.body_delay.count() != 0 && !no_body) {
        {
          std::unique_lock lock(mutex_);
          if (!wait(lock, reply.body_delay, "")) break;
        }
        if (!connection.write(reply.body)) break;
      }
      if (recorded->method == "CONNECT") break;
      // Otherwise the connection stays open for the next request.
      if (const auto c = recorded->header("Connection"); c && lower(*c) == "close") break;
    }
  done:;
  }
  std::lock_guard lock(mutex_);
  // Removed under the lock so the destructor never shuts an fd that is already closed and may be
  // reused.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
}

std::uint16_t refused_port() {
  std::uint16_t port = 0;
  // The port was free and is closed again at return, so nothing listens there.
  const int fd = bind_loopback(port, 0);  // bound, never listening
  if (fd >= 0) ::close(fd);
  return port;
}

}  // namespace qd::test
