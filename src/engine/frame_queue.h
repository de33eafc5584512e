// Frames and the first-in-first-out queue of frames between the log poller
// (through `broadcast`) and one stream connection thread.
//
// A `Frame` is an immutable frame text with a shared count: `broadcast` makes
// one per frame and every connection's queue holds the same text, so memory
// does not grow with the number of connections. Frames are safe to copy and
// drop from any thread.
//
// The sending end of a queue lives in the connection's subscriber entry (used
// under the subscriber lock); the receiving end stays with the connection
// thread. Each queue has its own mutex, taken briefly by both ends and never
// while waiting on the network. Sending never blocks; it fails once the
// receiving end is gone or the queue was closed. Receiving waits with a
// time-out and reports when no sender is left or the queue was closed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qd {

class Frame {
 public:
  Frame() = default;
  explicit Frame(std::string_view text);
  // The text of `parts` one after another, written once into the frame.
  explicit Frame(std::initializer_list<std::string_view> parts);
  Frame(const Frame& other) noexcept;
  Frame(Frame&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Frame& operator=(Frame other) noexcept {
    std::swap(block_, other.block_);
    return *this;
  }
  ~Frame();

  std::string_view text() const;
  std::size_t size() const;

 private:
  // One allocation: the count and size, then the text.
  struct Block {
    std::atomic<std::size_t> references;
    std::size_t size;
  };
  Block* block_ = nullptr;
};

class FrameSender;
class FrameReceiver;

// Makes a connected pair of ends.
std::pair<FrameSender, FrameReceiver> make_frame_queue();

class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(FrameSender&&) noexcept;
  FrameSender& operator=(FrameSender&&) noexcept;
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;
  ~FrameSender();
  // Appends `frames` in order. Returns the bytes of the frames that were
  // already waiting (sent and not yet received), or none when the receiving
  // end is gone or the queue was closed (nothing is appended then).
  std::optional<std::size_t> send(std::span<const Frame> frames) const;
  // Drops the frames still queued and ends the queue for both ends: the
  // receiver's next `receive` reports kNoSender, later sends fail.
  void close() const;

  struct Shared;

 private:
  friend std::pair<FrameSender, FrameReceiver> make_frame_queue();
  std::shared_ptr<Shared> shared_;
};

class FrameReceiver {
 public:
  FrameReceiver() = default;
  FrameReceiver(FrameReceiver&&) noexcept;
  FrameReceiver& operator=(FrameReceiver&&) noexcept;
  FrameReceiver(const FrameReceiver&) = delete;
  FrameReceiver& operator=(const FrameReceiver&) = delete;
  ~FrameReceiver();

  enum class Outcome { kFrame, kTimeout, kNoSender };
  // Waits up to `timeout` for frames, then replaces `frames` with the oldest
  // ones queued, at most `most` of them (kFrame), in order.
  Outcome receive(std::chrono::milliseconds timeout, std::vector<Frame>& frames, std::size_t most);
  // The same for one frame, as text.
  Outcome receive(std::chrono::milliseconds timeout, std::string& frame);

 private:
  friend std::pair<FrameSender, FrameReceiver> make_frame_queue();
  std::shared_ptr<FrameSender::Shared> shared_;
};

}  // namespace qd
