/*
 * A Frame is one heap block: an atomic reference count, the size, then the text bytes. Copying a
 * Frame raises the count, and the last holder to drop it frees the block. The queue is a
 * mutex-guarded deque shared by one sending end and one receiving end. Sending appends under the
 * lock and wakes the receiver. The receiver waits until frames arrive, its deadline passes, the
 * sender count reaches zero or the queue is closed. Closing and the receiver's destructor swap the
 * queued frames into a local deque declared before the lock, so those frames are freed after the
 * mutex is released.
 */
#include "engine/frame_queue.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>

#include "platform/mutex.h"

namespace qd {

Frame::Frame(std::string_view text) : Frame({text}) {}

// The sizes are summed first so that one allocation holds every part: parts "ab", "" and "cde"
// give 5 bytes "abcde" after the header.
Frame::Frame(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size();
  auto* memory = static_cast<char*>(::operator new(sizeof(Block) + size));
  char* at = memory + sizeof(Block);
  for (std::string_view part : parts) {
    // The copy is skipped for empty parts, whose data pointer may be null.
    if (!part.empty()) std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  // The header is constructed in place at the front of the raw memory, with a count of 1 for this
  // frame.
  block_ = new (memory) Block{{1}, size};
}

Frame::Frame(const Frame& other) noexcept : block_(other.block_) {
  // A relaxed increment is enough here because the copied frame already holds a reference that
  // keeps the block alive.
  if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
}

Frame::~Frame() {
  // fetch_sub returns the old count, so only the holder that saw 1 frees the block. acq_rel makes
  // the other holders' earlier writes visible to that holder before the free.
  if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(block_);
  }
}

std::string_view Frame::text() const {
  // The text lies directly after the header, at block_ + 1.
  return block_ ? std::string_view(reinterpret_cast<const char*>(block_ + 1), block_->size)
                : std::string_view();
}

std::size_t Frame::size() const { return block_ ? block_->size : 0; }

struct FrameSender::Shared {
  Mutex mutex;
  CondVar ready;
  std::deque<Frame> frames GUARDED_BY(mutex);
  std::size_t pending_bytes GUARDED_BY(mutex) = 0;  // the sizes of `frames`
  // The count starts at one for the single sender that make_frame_queue returns; moves do not
  // change it.
  std::size_t senders GUARDED_BY(mutex) = 1;
  bool receiver_alive GUARDED_BY(mutex) = true;
  bool closed GUARDED_BY(mutex) = false;
};

std::pair<FrameSender, FrameReceiver> make_frame_queue() {
  auto shared = std::make_shared<FrameSender::Shared>();
  FrameSender sender;
  FrameReceiver receiver;
  sender.shared_ = shared;
  receiver.shared_ = std::move(shared);
  return {std::move(sender), std::move(receiver)};
}

FrameSender::FrameSender(FrameSender&& other) noexcept = default;

FrameSender& FrameSender::operator=(FrameSender&& other) noexcept {
  if (this != &other) {
    // The old queue's reference moves into a temporary, whose destructor lowers that queue's
    // sender count after shared_ is replaced.
    FrameSender old(std::move(*this));
    shared_ = std::move(other.shared_);
  }
  return *this;
}

FrameSender::~FrameSender() {
  if (!shared_) return;
  MutexLock lock(shared_->mutex);
  // Waking the receiver when the last sender goes lets its wait end with kNoSender instead of a
  // timeout.
  if (--shared_->senders == 0) shared_->ready.notify_all();
}

std::optional<std::size_t> FrameSender::send(std::span<const Frame> frames) const {
  if (!shared_) return std::nullopt;
  MutexLock lock(shared_->mutex);
  if (!shared_->receiver_alive || shared_->closed) return std::nullopt;
  // This returns the backlog from before the append: with 300 bytes waiting, sending 100 returns
  // 300 and leaves 400 pending.
  const std::size_t waiting = shared_->pending_bytes;
  for (const Frame& frame : frames) {
    shared_->frames.push_back(frame);
    shared_->pending_bytes += frame.size();
  }
  if (!frames.empty()) shared_->ready.notify_one();
  return waiting;
}

void FrameSender::close() const {
  if (!shared_) return;
  std::deque<Frame> dropped;  // freed after the lock
  MutexLock lock(shared_->mutex);
  shared_->closed = true;
  shared_->pending_bytes = 0;
  dropped.swap(shared_->frames);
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
  std::deque<Frame> dropped;  // freed after the lock
  MutexLock lock(shared_->mutex);
  shared_->receiver_alive = false;
  shared_->pending_bytes = 0;
  dropped.swap(shared_->frames);
}

FrameReceiver::Outcome FrameReceiver::receive(std::chrono::milliseconds timeout,
                                              std::vector<Frame>& frames, std::size_t most) {
  frames.clear();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  MutexLock lock(shared_->mutex);
  bool woke = true;
  // The loop absorbs spurious wakeups. A false from wait_until means the deadline passed and ends
  // the loop.
  while (woke && shared_->frames.empty() && shared_->senders != 0 && !shared_->closed) {
    woke = shared_->ready.wait_until(shared_->mutex, deadline);
  }
  if (shared_->frames.empty()) {
    // Frames still queued are delivered even after the senders are gone; only an empty queue
    // reports kNoSender or kTimeout.
    return shared_->senders == 0 || shared_->closed ? Outcome::kNoSender : Outcome::kTimeout;
  }
  // A most of 0 counts as 1. With most 5 and three frames queued, three are taken.
  const std::size_t count = std::min(std::max<std::size_t>(most, 1), shared_->frames.size());
  const auto end = shared_->frames.begin() + static_cast<std::ptrdiff_t>(count);
  for (auto it = shared_->frames.begin(); it != end; ++it) {
    // pending_bytes is lowered frame by frame, so it stays equal to the sizes of the frames still
    // queued.
    shared_->pending_bytes -= it->size();
    frames.push_back(std::move(*it));
  }
  shared_->frames.erase(shared_->frames.begin(), end);
  return Outcome::kFrame;
}

FrameReceiver::Outcome FrameReceiver::receive(std::chrono::milliseconds timeout,
                                              std::string& frame) {
  std::vector<Frame> one;
  const Outcome outcome = receive(timeout, one, 1);
  if (outcome == Outcome::kFrame) frame.assign(one.front().text());
  return outcome;
}

}  // namespace qd
