#include "engine/parser.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/ascii.h"
#include "platform/json_writer.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"

namespace qd {

namespace {

constexpr std::string_view kLevelMarker = "Generating level ";
constexpr std::string_view kEnteredMarker = "You have entered ";
constexpr std::string_view kSceneMarker = "[SCENE] Set Source [";
constexpr std::string_view kLoadingMarker = "[LOADING SCREEN] (";
constexpr std::string_view kDurationSplit = ") Duration = ";
constexpr std::string_view kGainedMarker = "[WINDOW] Gained focus";
constexpr std::string_view kLostMarker = "[WINDOW] Lost focus";
constexpr std::string_view kDeathMarker = "] : ";
constexpr std::string_view kSlainEnding = " has been slain.";

constexpr std::size_t npos = std::string_view::npos;

// ---- Finding the lines worth a look ---------------------------------------
//
// Every line that can give an event or change the runtime holds one of:
// "Generating level ", "You have entered ", "[SCENE] Set Source [",
// "[LOADING SCREEN] (", "[WINDOW] Gained focus", "[WINDOW] Lost focus", or
// " has been slain." (the death check needs its piece to end with it). The
// scan looks for the byte pairs that begin them ("[S", "[L", "[W", "Ge",
// "Yo") and "ai" (of "ain.", the end of " has been slain."); a block of text
// that holds a pair is tested again on the first four bytes ("[SCE", "[LOA",
// "[WIN", "Gene", "You ", "ain."), and each position that passes is confirmed
// against its one marker. The pairs keep the scan of ordinary text cheap; the
// four bytes keep text crowded with the pairs (long chat lines of brackets and
// words) from costing a confirmation at nearly every byte.

bool starts_with_at(std::string_view text, std::size_t at, std::string_view marker) {
  return text.size() - at >= marker.size() &&
         std::memcmp(text.data() + at, marker.data(), marker.size()) == 0;
}

// Whether a marker occurrence begins at `i` (for the death ending: whether
// "ain." at `i` ends it).
bool marker_at(std::string_view text, std::size_t i) {
  if (text.size() - i < 4) return false;
  switch (text[i]) {
    case '[':
      switch (text[i + 1]) {
        case 'S':
          return starts_with_at(text, i, kSceneMarker);
        case 'L':
          return starts_with_at(text, i, kLoadingMarker);
        case 'W':
          return starts_with_at(text, i, kGainedMarker) || starts_with_at(text, i, kLostMarker);
        default:
          return false;
      }
    case 'G':
      return starts_with_at(text, i, kLevelMarker);
    case 'Y':
      return starts_with_at(text, i, kEnteredMarker);
    case 'a':
      return i + 4 >= kSlainEnding.size() &&
             starts_with_at(text, i + 4 - kSlainEnding.size(), kSlainEnding);
    default:
      return false;
  }
}

// The first candidate in `mask` (bit n: the byte at i + n) that is a marker, or npos.
std::size_t first_confirmed(std::string_view text, std::size_t i, unsigned mask) {
  for (; mask != 0; mask &= mask - 1) {
    const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
    if (marker_at(text, at)) return at;
  }
  return npos;
}

// Position of the first confirmed marker at or after `from`, or npos.
//
// 16 bytes at a time with SSE2, which every x86-64 processor has, so there is
// nothing to dispatch on. Wider copies do not earn their place: on a 1 GiB log
// parsed in memory on one thread (bench_parse_events, medians of 5 in one run)
// SSE2 took 0.672 s, AVX2 0.656 s and AVX-512BW 0.664 s; over the whole
// benchmark process SSE2/AVX2 was 1.00 in CPU time, and SSE2 alone against the
// AVX-512 dispatch it replaced 0.98. The time goes to the lines that hold a
// marker, not to the scan between them.
std::size_t find_marker(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = from;
#if defined(__SSE2__)
  const auto at = [&](std::size_t offset) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + offset));
  };
  const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
  const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  while (i + 19 <= size) {  // four loads of 16 bytes, at i to i + 3
    const __m128i first = at(0);
    const __m128i second = at(1);
    const __m128i open = is(first, '[');
    const __m128i big_s = is(second, 'S'), big_l = is(second, 'L'), big_w = is(second, 'W');
    const __m128i level = both(is(first, 'G'), is(second, 'e'));
    const __m128i entered = both(is(first, 'Y'), is(second, 'o'));
    const __m128i slain = both(is(first, 'a'), is(second, 'i'));
    const __m128i pairs = either(either(both(open, either(either(big_s, big_l), big_w)), level),
                                 either(entered, slain));
    if (_mm_movemask_epi8(pairs) != 0) {
      const __m128i third = at(2);
      const __m128i fourth = at(3);
      const __m128i bracket =
          both(open, either(either(both(big_s, both(is(third, 'C'), is(fourth, 'E'))),
                                   both(big_l, both(is(third, 'O'), is(fourth, 'A')))),
                            both(big_w, both(is(third, 'I'), is(fourth, 'N')))));
      const __m128i words = either(either(both(level, both(is(third, 'n'), is(fourth, 'e'))),
                                          both(entered, both(is(third, 'u'), is(fourth, ' ')))),
                                   both(slain, both(is(third, 'n'), is(fourth, '.'))));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(either(bracket, words)));
      if (const std::size_t hit = first_confirmed(text, i, mask); hit != npos) return hit;
    }
    i += 16;
  }
#endif
  for (; i < size; ++i) {
    if (marker_at(text, i)) return i;
  }
  return npos;
}

// ---- Pieces of a line ------------------------------------------------------

// The text after the first occurrence of `marker` up to its next occurrence
// or the end of the line; none when the line lacks the marker.
std::optional<std::string_view> piece_after(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t next = line.find(marker, start);
  return line.substr(start, next == npos ? npos : next - start);
}

// Length of the Unicode White_Space character that begins at `i`, or 0.
std::size_t white_space_at(std::string_view t, std::size_t i) {
  std::size_t next = i;
  bool valid = true;
  const char32_t c = utf8_decode_one(t, next, valid);
  return valid && is_unicode_white_space(c) ? next - i : 0;
}

bool is_ignored_scene(std::string_view scene) {
  if (scene == "Atlas" || scene == "Interlude") return true;
  if (scene.size() < 5 || scene.substr(0, 4) != "Act ") return false;
  for (char c : scene.substr(4)) {
    if (!is_ascii_digit(c)) return false;
  }
  return true;
}

// ---- Event objects ---------------------------------------------------------

// Writes "at":<now>, reading the clock for each object; the digits of a
// millisecond already written are reused.
class AtWriter {
 public:
  void append(std::string& json) {
    const auto now = static_cast<std::uint64_t>(now_millis());
    if (now != millis_ || length_ == 0) {
      millis_ = now;
      length_ = static_cast<std::size_t>(std::to_chars(digits_, digits_ + sizeof digits_, now).ptr -
                                         digits_);
    }
    json.append("\"at\":");
    json.append(digits_, length_);
  }

 private:
  std::uint64_t millis_ = 0;
  char digits_[24];
  std::size_t length_ = 0;
};

void append_area_entered(std::string& json, std::string_view name,
                         std::optional<std::uint32_t> level, AtWriter& at) {
  json.append("{\"area\":");
  append_json_string(json, name);
  json.push_back(',');
  at.append(json);
  if (level) {
    json.append(",\"level\":");
    append_json_uint(json, *level);
  }
  json.append(",\"type\":\"area-entered\"}");
}

}  // namespace

// Runs the checks on the lines of one piece of text; what hangs on the
// runtime is left for `settle_events` (see ParsedEvents).
class EventScanner {
 public:
  explicit EventScanner(ParsedEvents& out) : out_(out) {}

  void check(std::string_view line) {
    if (check_level(line)) return;
    if (check_area(line)) return;
    check_loading(line);
    check_focus(line);
    check_death(line);
  }

 private:
  // The objects are kept joined by commas, as the events body holds them.
  std::string& json() {
    if (!out_.ends_.empty() && out_.objects_.size() == out_.ends_.back())
      out_.objects_.push_back(',');
    return out_.objects_;
  }
  std::size_t finish_object() {
    out_.ends_.push_back(static_cast<std::uint32_t>(out_.objects_.size()));
    return out_.ends_.size() - 1;
  }

  bool check_level(std::string_view line) {
    const auto piece = piece_after(line, kLevelMarker);
    if (!piece) return false;
    std::string_view number = *piece;
    const std::size_t area = number.find(" area");
    if (area != npos) number = number.substr(0, area);
    const auto level = parse_detail::parse_level(number);
    if (!level) return false;
    out_.pending_ = ParsedEvents::Pending::kSet;
    out_.pending_level_ = *level;
    return true;
  }

  bool check_area(std::string_view line) {
    std::optional<std::string_view> entered;
    std::optional<std::string_view> scene;
    if (auto piece = piece_after(line, kEnteredMarker)) {
      entered = trim_unicode_white_space(piece->substr(0, piece->find('.')));
    }
    if (auto piece = piece_after(line, kSceneMarker)) {
      scene = trim_unicode_white_space(piece->substr(0, piece->find(']')));
    }
    const std::optional<std::string_view> name = entered ? entered : scene;
    if (!name || name->empty() || *name == "(null)") return false;
    if (scene && is_ignored_scene(*scene)) return false;

    using Pending = ParsedEvents::Pending;
    if (!out_.first_area_) {
      // Whether this repeats the last area is known only when settling.
      const bool from_piece = out_.pending_ == Pending::kSet;
      out_.first_area_ = ParsedEvents::FirstArea{std::string(*name), out_.ends_.size(), from_piece,
                                                 from_piece ? out_.pending_level_ : std::nullopt};
      out_.pending_ = Pending::kAfterFirstArea;
      out_.pending_level_.reset();
      out_.last_area_.assign(*name);
      out_.last_area_object_ = ParsedEvents::kFirstArea;
      return true;
    }
    if (out_.last_area_ == *name) return true;  // the same area: no event
    out_.last_area_.assign(*name);
    ++out_.area_events_;  // unsigned: wraps after 4294967295
    if (out_.pending_ == Pending::kAfterFirstArea) {
      // Takes the level the first area leaves pending, known only when settling.
      out_.second_area_ =
          ParsedEvents::FirstArea{std::string(*name), out_.ends_.size(), false, std::nullopt};
      out_.last_area_object_ = ParsedEvents::kSecondArea;
    } else {
      append_area_entered(json(), *name, out_.pending_level_, at_);
      out_.last_area_object_ = static_cast<std::ptrdiff_t>(finish_object());
    }
    out_.pending_ = Pending::kSet;
    out_.pending_level_.reset();
    return true;
  }

  void check_loading(std::string_view line) {
    const auto piece = piece_after(line, kLoadingMarker);
    if (!piece) return;
    const std::size_t split = piece->find(kDurationSplit);
    if (split == npos) return;
    const std::string_view area = piece->substr(0, split);
    const std::string_view rest = piece->substr(split + kDurationSplit.size());
    std::size_t start = 0;
    while (start < rest.size()) {
      const std::size_t w = white_space_at(rest, start);
      if (w == 0) break;
      start += w;
    }
    std::size_t end = start;
    while (end < rest.size() && white_space_at(rest, end) == 0) ++end;
    if (end == start) return;
    const auto seconds = parse_detail::parse_seconds(rest.substr(start, end - start));
    if (!seconds) return;

    json().append("{\"area\":");
    append_json_string(json(), area);
    json().push_back(',');
    at_.append(json());
    json().append(",\"durationMs\":");
    append_json_double(json(), *seconds * 1000.0);  // null when not finite
    json().append(",\"type\":\"area-loaded\"}");
    finish_object();
  }

  void check_focus(std::string_view line) {
    if (line.find(kGainedMarker) == npos && line.find(kLostMarker) == npos) return;
    const bool focused = line.find("Gained focus") != npos;
    json().push_back('{');
    at_.append(json());
    json().append(focused ? ",\"focused\":true" : ",\"focused\":false");
    json().append(",\"type\":\"game-focus\"}");
    out_.last_focus_object_ = static_cast<std::ptrdiff_t>(finish_object());
  }

  void check_death(std::string_view line) {
    const auto piece = piece_after(line, kDeathMarker);
    if (!piece || piece->size() < kSlainEnding.size() || !piece->ends_with(kSlainEnding)) return;
    const std::string_view character = piece->substr(0, piece->size() - kSlainEnding.size());
    json().push_back('{');
    at_.append(json());
    json().append(",\"character\":");
    append_json_string(json(), character);
    json().append(",\"type\":\"player-died\"}");
    finish_object();
  }

  ParsedEvents& out_;
  AtWriter at_;
};

namespace parse_detail {

std::optional<std::uint32_t> parse_level(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<double> parse_seconds(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // digits [. digits] with at least one digit, then an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0, int_significant = 0, frac_digits = 0, frac_leading_zeros = 0;
  bool seen_nonzero = false;
  for (; i < body.size() && is_ascii_digit(body[i]); ++i, ++int_digits) {
    if (body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_significant;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    for (; i < body.size() && is_ascii_digit(body[i]); ++i, ++frac_digits) {
      if (body[i] != '0') seen_nonzero = true;
      if (!seen_nonzero) ++frac_leading_zeros;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    const std::size_t first_digit = i;
    for (; i < body.size() && is_ascii_digit(body[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
    }
    if (i == first_digit) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  // std::from_chars takes a "-" but no "+".
  const char* first = negative ? body.data() - 1 : body.data();
  const char* last = body.data() + body.size();
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: infinity or zero, as a reader
    // that rounds would give.
    const std::int64_t magnitude =
        exponent + (int_significant > 0 ? static_cast<std::int64_t>(int_significant)
                                        : -static_cast<std::int64_t>(frac_leading_zeros));
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (negative) value = -value;
  } else if (result.ec != std::errc() || result.ptr != last) {
    return std::nullopt;
  }
  return value;
}

}  // namespace parse_detail

std::size_t ParsedEvents::bytes() const {
  std::size_t total = objects_.size();
  for (const auto& placed : placed_) total += placed.json.size();
  return total;
}

ParsedEvents scan_events(std::string_view text) {
  ParsedEvents out;
  out.objects_.reserve(text.size() / 32);
  EventScanner scanner(out);
  const char* const data = text.data();
  std::size_t next_line = 0;  // lines before this are done
  for (;;) {
    const std::size_t hit = find_marker(text, next_line);
    if (hit == npos) break;
    const void* before =
        hit > next_line ? memrchr(data + next_line, '\n', hit - next_line) : nullptr;
    const std::size_t start =
        before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : next_line;
    const void* after = std::memchr(data + hit, '\n', text.size() - hit);
    std::size_t end =
        after ? static_cast<std::size_t>(static_cast<const char*>(after) - data) : text.size();
    next_line = after ? end + 1 : text.size();
    if (after && end > start && data[end - 1] == '\r') --end;  // "\r\n" ends the line
    scanner.check(text.substr(start, end - start));
  }
  return out;
}

void settle_events(ParsedEvents& events, DivedizizRuntime& runtime) {
  using Pending = ParsedEvents::Pending;
  AtWriter at;
  std::optional<std::uint32_t> after_first;  // the pending level the first area line leaves
  const std::string* first_object = nullptr;
  const std::string* second_object = nullptr;
  events.placed_.reserve(2);  // the pointers below stay valid
  if (auto& first = events.first_area_) {
    const auto level = first->level_from_piece ? first->level : runtime.pending_level;
    if (runtime.last_area && *runtime.last_area == first->name) {
      after_first = level;  // a repeat: no event, the level stays pending
    } else {
      std::string json;
      append_area_entered(json, first->name, level, at);
      events.placed_.push_back({first->before, std::move(json)});
      first_object = &events.placed_.back().json;
      ++runtime.area_event_count;  // unsigned: wraps after 4294967295
    }
    if (auto& second = events.second_area_) {
      std::string json;
      append_area_entered(json, second->name, after_first, at);
      events.placed_.push_back({second->before, std::move(json)});
      second_object = &events.placed_.back().json;
    }
    runtime.last_area = events.last_area_;
  }
  switch (events.pending_) {
    case Pending::kIncoming:
      break;
    case Pending::kSet:
      runtime.pending_level = events.pending_level_;
      break;
    case Pending::kAfterFirstArea:
      runtime.pending_level = after_first;
      break;
  }
  runtime.area_event_count += events.area_events_;

  const auto scanned = [&](std::ptrdiff_t i) {
    const std::size_t start = events.start_of(static_cast<std::size_t>(i));
    return std::string(events.objects_, start, events.ends_[static_cast<std::size_t>(i)] - start);
  };
  switch (events.last_area_object_) {
    case ParsedEvents::kNone:
      break;
    case ParsedEvents::kFirstArea:
      if (first_object) runtime.last_area_event = *first_object;
      break;
    case ParsedEvents::kSecondArea:
      runtime.last_area_event = *second_object;
      break;
    default:
      runtime.last_area_event = scanned(events.last_area_object_);
  }
  if (events.last_focus_object_ != ParsedEvents::kNone) {
    runtime.last_focus_event = scanned(events.last_focus_object_);
  }
}

}  // namespace qd
