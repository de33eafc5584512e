#include "engine/frame_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace qd {

struct FrameSender::Shared {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> frames;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue() {
  auto shared = std::make_shared<FrameSender::Shared>();
  FrameSender sender;
  FrameReceiver receiver;
  shared->senders = 1;
  sender.shared_ = shared;
  receiver.shared_ = std::move(shared);
  return {std::move(sender), std::move(receiver)};
}

FrameSender::FrameSender(FrameSender&& other) noexcept = default;

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    FrameSender old(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameSender::FrameSender(const FrameSender& other) : shared_(other.shared_) {
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
}

FrameSender& FrameSender::operator=(const FrameSender& other) {
  if (this != &other) {
    FrameSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

FrameSender::~FrameSender() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  if (--shared_->senders == 0) shared_->ready.notify_all();
}

bool FrameSender::send(std::string frame) const {
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  if (!shared_->receiver_alive || shared_->closed) return false;
  shared_->frames.push_back(std::move(frame));
  shared_->ready.notify_one();
  return true;
}

std::size_t FrameSender::pending() const {
  if (!shared_) return 0;
  std::lock_guard lock(shared_->mutex);
  return shared_->frames.size();
}

void FrameSender::close() const {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
  shared_->frames.clear();
  shared_->ready.notify_all();
}

FrameReceiver::FrameReceiver(FrameReceiver&& other) noexcept = default;

FrameReceiver& FrameReceiver::operator=(FrameReceiver&& other) noexcept {
  if (this != &other) {
    FrameReceiver old(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameReceiver::~FrameReceiver() {
  if (!shared_) return;
  std::lock_guard lock(shared_->mutex);
  shared_->receiver_alive = false;
  shared_->frames.clear();
}

FrameReceiver::Outcome FrameReceiver::receive(std::chrono::milliseconds timeout,
                                              std::string& frame) {
  std::unique_lock lock(shared_->mutex);
  const bool woke = shared_->ready.wait_for(lock, timeout, [&] {
    return !shared_->frames.empty() || shared_->senders == 0 || shared_->closed;
  });
  if (!shared_->frames.empty()) {
    frame = std::move(shared_->frames.front());
    shared_->frames.pop_front();
    return Outcome::kFrame;
  }
  return woke ? Outcome::kNoSender : Outcome::kTimeout;
}

}  // namespace qd
