#include "engine/stream.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/frame_queue.h"
#include "engine/poller.h"
#include "engine/subscribers.h"
#include "platform/utf8.h"

namespace qd {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::size_t kRequestBytes = 4096;
constexpr std::string_view kRequestStart = "GET /events?";
constexpr std::string_view kTokenKey = "token=";
// Pieces per gathered write (the system's IOV_MAX), and so the most frames a
// connection takes from its queue at once.
constexpr std::size_t kWritePieces = 1024;
// After an accept failure that is not the peer's (out of descriptors or
// memory), the listener rests this long instead of failing again at once: the
// level-triggered listener stays ready while connections queue.
constexpr auto kListenerRest = 100ms;

// Milliseconds until `deadline`, rounded up so that a wait never ends early.
int millis_left(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millis_left(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Writes all of `pieces` in order, gathered into as few calls as the system
// allows; false when the peer is gone or no byte could be written for `stall`.
bool write_all(int fd, std::span<const std::string_view> pieces, std::chrono::milliseconds stall) {
  std::size_t next = 0;    // the first piece not yet written whole
  std::size_t offset = 0;  // bytes of that piece already written
  auto deadline = Clock::now() + stall;
  iovec vectors[kWritePieces];
  for (;;) {
    int count = 0;
    for (std::size_t i = next; i < pieces.size() && count < static_cast<int>(kWritePieces); ++i) {
      const std::string_view piece = pieces[i].substr(i == next ? offset : 0);
      if (!piece.empty()) vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    if (count == 0) return true;
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      for (auto left = static_cast<std::size_t>(sent); left != 0;) {
        const std::size_t rest = pieces[next].size() - offset;
        const std::size_t step = std::min(left, rest);
        left -= step;
        offset += step;
        if (offset == pieces[next].size()) {
          ++next;
          offset = 0;
        }
      }
      deadline = Clock::now() + stall;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
}

bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds stall) {
  return write_all(fd, std::span(&bytes, 1), stall);
}

// Gives its slot back when the connection thread ends (or never starts).
class SlotLease {
 public:
  explicit SlotLease(std::shared_ptr<ConnectionSlots> slots) : slots_(std::move(slots)) {}
  SlotLease(SlotLease&&) noexcept = default;
  SlotLease& operator=(SlotLease&&) = delete;
  ~SlotLease() {
    if (slots_) slots_->give_back();
  }

 private:
  std::shared_ptr<ConnectionSlots> slots_;
};

// The most requests that may wait at once: the wanted number, but never more
// than half the descriptors the process may open.
std::size_t pending_cap(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return wanted;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 2), 1, wanted);
}

// The accept loop's body: the listener, a stop event and every connection
// whose request has not come yet, in one epoll set. It sleeps in epoll_wait
// until one of them is ready or the oldest request's time is up.
class RequestReader {
 public:
  RequestReader(UniqueFd listener, StateHandle state, StreamLimits limits,
                std::shared_ptr<ConnectionSlots> slots)
      : listener_(std::move(listener)),
        state_(std::move(state)),
        limits_(limits),
        slots_(std::move(slots)),
        cap_(pending_cap(limits.max_pending_requests)) {}

  void run(std::stop_token stop) {
    if (!epoll_.valid() || !wake_.valid()) return;
    const int flags = ::fcntl(listener_.get(), F_GETFL);
    ::fcntl(listener_.get(), F_SETFL, flags | O_NONBLOCK);
    if (!watch(wake_.get(), kWakeKey) || !watch(listener_.get(), kListenerKey)) return;
    const std::stop_callback on_stop(stop, [this] {
      const std::uint64_t one = 1;
      (void)!::write(wake_.get(), &one, sizeof one);
    });

    epoll_event events[64];
    for (;;) {
      const int ready = ::epoll_wait(epoll_.get(), events, 64, wait_millis());
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) {
          if (stop.stop_requested()) return;
        } else if (key == kListenerKey) {
          accept_all();
        } else {
          read_request(key);
        }
      }
      expire();
    }
  }

 private:
  // Keys of the epoll set: the stop event, the listener, then one per waiting
  // connection, counting up from the first key that neither of the two holds.
  static constexpr std::uint64_t kWakeKey = 0;
  static constexpr std::uint64_t kListenerKey = 1;
  static constexpr std::uint64_t kFirstConnectionKey = 2;

  struct Pending {
    UniqueFd connection;
    Clock::time_point deadline;
  };
  using PendingMap = std::map<std::uint64_t, Pending>;  // by key: oldest first

  bool watch(int fd, std::uint64_t key) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = key;
    return ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) == 0;
  }

  // Takes a waiting connection out of the set and hands it over.
  UniqueFd take(PendingMap::iterator at) {
    UniqueFd connection = std::move(at->second.connection);
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, connection.get(), nullptr);
    pending_.erase(at);
    return connection;
  }

  int wait_millis() const {
    Clock::time_point wake = Clock::time_point::max();
    if (!pending_.empty()) wake = pending_.begin()->second.deadline;
    if (listener_resting_) wake = std::min(wake, listener_rest_end_);
    return wake == Clock::time_point::max() ? -1 : millis_left(wake);
  }

  void accept_all() {
    for (;;) {
      UniqueFd connection(
          ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (connection.valid()) {
        // The oldest waiting connection makes room: a client that means to
        // talk sends its request at once, so the oldest is the likeliest to
        // stay silent, and a flood can never shut newcomers out.
        if (pending_.size() >= cap_) take(pending_.begin());
        const std::uint64_t key = next_key_++;
        if (!watch(connection.get(), key)) continue;
        pending_.emplace(key,
                         Pending{std::move(connection), Clock::now() + limits_.request_timeout});
        continue;
      }
      switch (errno) {
        case EAGAIN:  // nothing queued
          return;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case ENETUNREACH:
          continue;  // one connection that failed on its own way in
        default:
          // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the
          // connection stays queued in the system until the listener has rested;
          // no waiting connection is closed for it, as it may hold a whole
          // request already.
          rest_listener();
          return;
      }
    }
  }

  // Stops (resting) or starts again watching the listener for connections.
  void set_listener_resting(bool resting) {
    epoll_event event{};
    event.events = resting ? 0u : static_cast<std::uint32_t>(EPOLLIN);
    event.data.u64 = kListenerKey;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &event);
    listener_resting_ = resting;
  }

  void rest_listener() {
    set_listener_resting(true);
    listener_rest_end_ = Clock::now() + kListenerRest;
  }

  void expire() {
    const auto now = Clock::now();
    while (!pending_.empty() && pending_.begin()->second.deadline <= now) take(pending_.begin());
    if (listener_resting_ && listener_rest_end_ <= now) set_listener_resting(false);
  }

  // The one read of a request, its test and the reply or hand-over.
  void read_request(std::uint64_t key) {
    const auto at = pending_.find(key);
    if (at == pending_.end()) return;
    char request[kRequestBytes];
    ssize_t got;
    do {
      got = ::recv(at->second.connection.get(), request, sizeof request, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // not ready after all
    UniqueFd connection = take(at);
    if (got < 0) return;  // the read failed: closed without a reply

    if (!stream_request_accepted(std::string_view(request, static_cast<std::size_t>(got)),
                                 state_->stream_token)) {
      // Fits in any fresh socket's buffer; a failure is ignored.
      (void)::send(connection.get(), kStreamNotFoundReply.data(), kStreamNotFoundReply.size(),
                   MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
    if (!slots_->try_take()) return;  // over the bound: closed without a reply
    SlotLease lease(slots_);
    try {
      std::thread([connection = std::move(connection), state = state_, limits = limits_,
                   lease = std::move(lease)]() mutable {
        run_worker([&] { handle_client(std::move(connection), std::move(state), limits); });
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the connection and the slot were given back with the closure.
    }
  }

  UniqueFd listener_;
  StateHandle state_;
  const StreamLimits limits_;
  std::shared_ptr<ConnectionSlots> slots_;
  const std::size_t cap_;
  UniqueFd epoll_{::epoll_create1(EPOLL_CLOEXEC)};
  UniqueFd wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  PendingMap pending_;
  std::uint64_t next_key_ = kFirstConnectionKey;
  bool listener_resting_ = false;
  Clock::time_point listener_rest_end_;
};

}  // namespace

void raise_descriptor_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur =
      limit.rlim_max == RLIM_INFINITY ? wanted : std::min<rlim_t>(wanted, limit.rlim_max);
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool stream_request_accepted(std::string_view request, std::string_view token) {
  // The request is matched as text: invalid UTF-8 reads as U+FFFD before the
  // compare, so only well-formed text can ever hold the token. The decode never
  // touches an ASCII byte, so for an ASCII token it changes no answer; it keeps
  // the rule exact for a token of any bytes.
  const std::string text = utf8_lossy(request);
  const std::string_view view = text;
  if (!view.starts_with(kRequestStart)) return false;
  bool found = false;
  for (std::size_t at = view.find(kTokenKey); at != std::string_view::npos;
       at = view.find(kTokenKey, at + 1)) {
    const std::size_t start = at + kTokenKey.size();
    if (view.size() - start < token.size()) break;
    found |= CRYPTO_memcmp(view.data() + start, token.data(), token.size()) == 0;
  }
  return found;
}

bool ConnectionSlots::try_take() {
  std::size_t now = in_use_.load();
  while (now < limit_) {
    if (in_use_.compare_exchange_weak(now, now + 1)) return true;
  }
  return false;
}

void ConnectionSlots::give_back() { in_use_.fetch_sub(1); }

void handle_client(UniqueFd connection, StateHandle state, const StreamLimits& limits) {
  const int fd = connection.get();
  if (!write_all(fd, kStreamHead, limits.write_timeout)) return;

  auto [sender, receiver] = make_frame_queue();

  std::vector<std::string> first_frames;
  {
    auto runtime = state->runtime.lock();
    first_frames.push_back(diagnostic(*runtime));
    first_frames.push_back(log_sample(*runtime));
    if (runtime->last_area_event)
      first_frames.push_back("data: " + *runtime->last_area_event + "\n\n");
    if (runtime->last_focus_event)
      first_frames.push_back("data: " + *runtime->last_focus_event + "\n\n");
  }
  std::vector<std::string_view> pieces(first_frames.begin(), first_frames.end());
  if (!write_all(fd, pieces, limits.write_timeout)) return;
  first_frames.clear();

  const std::uint64_t id = state->next_client_id.fetch_add(1);
  join(*state, std::move(sender), id);

  std::vector<Frame> frames;
  while (receiver.receive(limits.idle_limit, frames, kWritePieces) ==
         FrameReceiver::Outcome::kFrame) {
    pieces.clear();
    for (const Frame& frame : frames) pieces.push_back(frame.text());
    if (!write_all(fd, pieces, limits.write_timeout)) break;
  }
  leave(*state, id);
}

void accept_loop(UniqueFd listener, StateHandle state, StreamLimits limits,
                 std::shared_ptr<ConnectionSlots> slots, std::stop_token stop) {
  if (!slots) slots = std::make_shared<ConnectionSlots>(limits.max_connections);
  RequestReader(std::move(listener), std::move(state), limits, std::move(slots)).run(stop);
}

}  // namespace qd
