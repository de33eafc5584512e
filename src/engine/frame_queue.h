// A first-in-first-out queue of frame texts between the log poller (through
// `broadcast`) and one stream connection thread.
//
// The sending end lives in the connection's subscriber entry; the receiving end
// stays with the connection thread. Sending never blocks; it fails once the
// receiving end is gone or the queue was closed. Receiving waits with a
// time-out and reports when no sender is left or the queue was closed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qd {

class FrameSender;
class FrameReceiver;

// Makes a connected pair of ends.
std::pair<FrameSender, FrameReceiver> make_frame_queue();

class FrameSender {
 public:
  FrameSender() = default;
  FrameSender(FrameSender&&) noexcept;
  FrameSender& operator=(FrameSender&&) noexcept;
  FrameSender(const FrameSender&);
  FrameSender& operator=(const FrameSender&);
  ~FrameSender();
  // False when the receiving end is gone.
  bool send(std::string frame) const;
  // Frames sent and not yet received.
  std::size_t pending() const;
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
  // Waits up to `timeout` for the next frame.
  Outcome receive(std::chrono::milliseconds timeout, std::string& frame);

 private:
  friend std::pair<FrameSender, FrameReceiver> make_frame_queue();
  std::shared_ptr<FrameSender::Shared> shared_;
};

}  // namespace qd
