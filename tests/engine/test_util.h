// Small helpers shared by the engine tests.
#pragma once

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "engine/frame_queue.h"

namespace qd::test {

// Replaces every clock reading ("at", "lastPollAt") with 0 so frames compare.
inline std::string without_clock(const std::string& text) {
  static const std::regex clock("\"(at|lastPollAt)\":[0-9]+");
  return std::regex_replace(text, clock, "\"$1\":0");
}

inline std::vector<std::string> without_clock(const std::vector<std::string>& frames) {
  std::vector<std::string> out;
  for (const auto& frame : frames) out.push_back(without_clock(frame));
  return out;
}

// The frames waiting in `receiver`, taken without waiting.
inline std::vector<std::string> queued_frames(FrameReceiver& receiver) {
  std::vector<std::string> out;
  std::string frame;
  while (receiver.receive(std::chrono::milliseconds(0), frame) == FrameReceiver::Outcome::kFrame) {
    out.push_back(frame);
  }
  return out;
}

}  // namespace qd::test
