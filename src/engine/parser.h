// The game-event parser: turns new text of Client.txt into event frames.
//
// Recognition is plain, case-sensitive substring search for a fixed set of
// markers; the time stamps of the log are not read. One pass finds the lines
// that hold a marker; only those lines are examined further, since a line
// without any marker gives no event and changes nothing.
//
// The work is split in two so that the pieces of a large read can be scanned
// on several threads: `scan_events` reads a piece of text without the runtime
// (any thread, no lock) and builds every event object whose form does not hang
// on what came before; `settle_events`, called in text order under the runtime
// lock, decides the at most two area events per piece that do (whether the
// first area entered repeats the last area of the runtime, and which area
// event takes a level announced before the piece) and updates the runtime.
// Settling the pieces of a text in order gives exactly what one pass over the
// whole text gives.
//
// The log poller settles under the runtime lock it holds. The parser never
// fails: text that matches nothing gives nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.h"

namespace qd {

// The events of one piece of text: compact JSON objects in text order.
class ParsedEvents {
 public:
  // Number of objects (after settling: of events).
  std::size_t size() const { return ends_.size() + placed_.size(); }
  // Bytes of all objects together.
  std::size_t bytes() const;
  // Calls `f(std::string_view object)` for each object in order.
  template <class F>
  void for_each(F&& f) const;
  // Calls `f(std::string_view objects, std::size_t count)` for runs of
  // objects joined by commas, in order: all objects, with fewer calls.
  template <class F>
  void for_each_run(F&& f) const;

 private:
  friend class EventScanner;
  friend ParsedEvents scan_events(std::string_view text);
  friend void settle_events(ParsedEvents& events, DivedizizRuntime& runtime);

  // The objects built by the scan, joined by commas; object i ends at ends_[i].
  std::string objects_;
  std::vector<std::uint32_t> ends_;
  std::size_t start_of(std::size_t i) const { return i == 0 ? 0 : ends_[i - 1] + 1; }
  // Objects built when settling, each standing before scanned object `before`.
  struct Placed {
    std::size_t before;
    std::string json;
  };
  std::vector<Placed> placed_;

  // What settling needs. The first area name that met the same-area test
  // (its event hangs on the runtime's last area), with the level pending at
  // that line when the piece itself had announced one.
  struct FirstArea {
    std::string name;
    std::size_t before;
    bool level_from_piece = false;
    std::optional<std::uint32_t> level;
  };
  std::optional<FirstArea> first_area_;
  // A later area event whose level is the one the first area leaves pending.
  std::optional<FirstArea> second_area_;
  // The pending level at the end of the piece: the one coming in, one the
  // piece set (or cleared), or what the first area event leaves.
  enum class Pending { kIncoming, kSet, kAfterFirstArea };
  Pending pending_ = Pending::kIncoming;
  std::optional<std::uint32_t> pending_level_;
  std::string last_area_;          // meaningful once first_area_ is set
  std::uint32_t area_events_ = 0;  // scanned area-entered objects
  // The newest area-entered and game-focus objects: a scanned index, or one of these.
  static constexpr std::ptrdiff_t kNone = -1, kFirstArea = -2, kSecondArea = -3;
  std::ptrdiff_t last_area_object_ = kNone;
  std::ptrdiff_t last_focus_object_ = kNone;
};

// Reads `text` (UTF-8): lines split at each "\n" (a "\r" right before it goes
// with it; the text after the last "\n" keeps a trailing "\r"), and the level,
// area, loading, focus and death checks on each line. Takes no lock.
ParsedEvents scan_events(std::string_view text);

// Decides what hangs on the runtime, in text order: call it for each piece of
// a text in turn. Updates the runtime's pending level, last area, area event
// count and stored area and focus events.
void settle_events(ParsedEvents& events, DivedizizRuntime& runtime);

// Parts of the checks, exposed for tests.
namespace parse_detail {
// "+7" and "0068" pass; a blank, a "-", a value above 4294967295 do not.
std::optional<std::uint32_t> parse_level(std::string_view text);
// The duration grammar of the loading check, in seconds.
std::optional<double> parse_seconds(std::string_view text);
}  // namespace parse_detail

template <class F>
void ParsedEvents::for_each(F&& f) const {
  const std::string_view all(objects_);
  auto placed = placed_.begin();
  for (std::size_t i = 0; i <= ends_.size(); ++i) {
    for (; placed != placed_.end() && placed->before == i; ++placed)
      f(std::string_view(placed->json));
    if (i == ends_.size()) break;
    f(all.substr(start_of(i), ends_[i] - start_of(i)));
  }
}

template <class F>
void ParsedEvents::for_each_run(F&& f) const {
  const std::string_view all(objects_);
  std::size_t next = 0;  // the first scanned object not yet given
  const auto run_to = [&](std::size_t before) {
    if (before == next) return;
    f(all.substr(start_of(next), ends_[before - 1] - start_of(next)), before - next);
    next = before;
  };
  for (const auto& placed : placed_) {
    run_to(placed.before);
    f(std::string_view(placed.json), std::size_t{1});
  }
  run_to(ends_.size());
}

}  // namespace qd
