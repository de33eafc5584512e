#include "engine/stream.h"

#include <openssl/crypto.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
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

constexpr std::size_t kRequestBytes = 4096;
constexpr std::string_view kRequestStart = "GET /events?";
constexpr std::string_view kTokenKey = "token=";

int millis_left(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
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

// Writes all of `bytes`; false when the peer is gone or the write has waited
// longer than `timeout`.
bool write_all(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) return false;
      continue;
    }
    return false;
  }
  return true;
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

}  // namespace

bool stream_request_accepted(std::string_view request, std::string_view token) {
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

  // One read of the request, waited for at most request_timeout.
  char request[kRequestBytes];
  if (!wait_ready(fd, POLLIN, Clock::now() + limits.request_timeout)) return;
  ssize_t got;
  do {
    got = ::recv(fd, request, sizeof request, MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return;

  if (!stream_request_accepted(std::string_view(request, static_cast<std::size_t>(got)),
                               state->stream_token)) {
    (void)write_all(fd, kStreamNotFoundReply, limits.write_timeout);
    return;
  }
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
  for (const auto& frame : first_frames) {
    if (!write_all(fd, frame, limits.write_timeout)) return;
  }
  first_frames.clear();

  const std::uint64_t id = state->next_client_id.fetch_add(1);
  join(*state, std::move(sender), id);

  std::string frame;
  while (receiver.receive(limits.idle_limit, frame) == FrameReceiver::Outcome::kFrame) {
    if (!write_all(fd, frame, limits.write_timeout)) break;
  }
  leave(*state, id);
}

void accept_loop(UniqueFd listener, StateHandle state, StreamLimits limits,
                 std::shared_ptr<ConnectionSlots> slots, std::stop_token stop) {
  if (!slots) slots = std::make_shared<ConnectionSlots>(limits.max_connections);
  for (;;) {
    UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (stop.stop_requested()) return;
    if (!connection.valid()) {
      // A connection that went away while queued is no fault of the listener;
      // for anything else (out of descriptors, memory) give the system a
      // moment instead of spinning.
      if (errno != ECONNABORTED && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    if (!slots->try_take()) continue;  // over the bound: closed without a reply
    SlotLease lease(slots);
    try {
      std::thread([connection = std::move(connection), state, limits,
                   lease = std::move(lease)]() mutable {
        run_worker([&] { handle_client(std::move(connection), std::move(state), limits); });
      }).detach();
    } catch (const std::system_error&) {
      // No thread: the connection and the slot were given back with the closure.
    }
  }
}

}  // namespace qd
