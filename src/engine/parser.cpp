#include "engine/parser.h"

#include <algorithm>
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
// Every line that can give an event or change the runtime holds one of seven
// literals: the five markers, the two focus markers "[WINDOW] Gained focus"
// and "[WINDOW] Lost focus", and " has been slain." (the death check needs its
// piece to end with it). All are 16 bytes or longer, so a block of positions
// can be tested for each literal on bytes far apart: the byte at the position
// (and the one after, for the bracketed ones and " has been slain.") and the
// byte 13 further on, which ordinary text and chat rarely match together.
// Each position that passes is confirmed against its one literal, by a
// compare of fixed length: text built to pass the test everywhere (a long
// chat line of near misses) costs at most that compare per byte.
//
// Once a line holds a literal, the rest of it is scanned for the others only
// (a literal already found is not confirmed again), so the checks run just
// for the markers the line holds; their searches of a long line use memmem,
// which skips ahead.

constexpr unsigned kLevelBit = 1, kEnteredBit = 2, kSceneBit = 4, kLoadingBit = 8, kGainedBit = 16,
                   kLostBit = 32, kSlainBit = 64, kAllBits = 127;
// The far byte of the test: 13 positions after the start of a literal.
constexpr std::size_t kFar = 13;
static_assert(kLevelMarker[kFar] == 'v' && kEnteredMarker[kFar] == 'r' &&
              kSceneMarker[kFar] == 'o' && kLoadingMarker[kFar] == 'E' &&
              kGainedMarker[kFar] == 'e' && kLostMarker[kFar] == ' ' && kSlainEnding[kFar] == 'i');
// A literal is at least this long: a position closer than that to the end of
// the text holds none.
constexpr std::size_t kShortestLiteral = 16;

// Bits of the literals that the bytes at `p` (p + kFar < size) may begin: the
// same test as the block test, one position at a time.
unsigned candidate_bits(const char* p) {
  const char far = p[kFar];
  switch (p[0]) {
    case 'G':
      return far == 'v' ? kLevelBit : 0;
    case 'Y':
      return far == 'r' ? kEnteredBit : 0;
    case '[':
      switch (p[1]) {
        case 'S':
          return far == 'o' ? kSceneBit : 0;
        case 'L':
          return far == 'E' ? kLoadingBit : 0;
        case 'W':
          return far == 'e' ? kGainedBit : far == ' ' ? kLostBit : 0;
        default:
          return 0;
      }
    case ' ':
      return p[1] == 'h' && far == 'i' ? kSlainBit : 0;
    default:
      return 0;
  }
}

// Finds where the literals begin in a text.
class MarkerScan {
 public:
  struct Hit {
    std::size_t at = npos;  // where a literal begins
    unsigned bits = 0;      // the literal's bit
  };

  explicit MarkerScan(std::string_view text) : text_(text) {}

  // The first literal among `wanted` that begins in [from, limit); `at` npos when none.
  Hit next(std::size_t from, std::size_t limit, unsigned wanted = kAllBits) {
    const char* const data = text_.data();
    const std::size_t size = text_.size();
    if (size < kShortestLiteral) return {};
    // A literal begins no later than this.
    const std::size_t last = std::min(limit, size - kShortestLiteral + 1);
    std::size_t i = from;
#if defined(__SSE2__)
    const auto load = [&](std::size_t offset) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + offset));
    };
    const auto is = [](__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); };
    const auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
    const auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
    // 16 positions at a time, while the loads stay within the text.
    for (; i < last && i + kFar + 16 <= size; i += 16) {
      const __m128i first = load(0), second = load(1), far = load(kFar);
      const __m128i bracket = is(first, '[');
      const __m128i pass = either(
          either(either(both(is(first, 'G'), is(far, 'v')), both(is(first, 'Y'), is(far, 'r'))),
                 both(both(is(first, ' '), is(second, 'h')), is(far, 'i'))),
          both(bracket, either(either(both(is(second, 'S'), is(far, 'o')),
                                      both(is(second, 'L'), is(far, 'E'))),
                               both(is(second, 'W'), either(is(far, 'e'), is(far, ' '))))));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(pass));
      for (; mask != 0; mask &= mask - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(mask));
        if (at >= last) return {};
        if (const Hit hit = candidate(at, candidate_bits(data + at) & wanted); hit.at != npos)
          return hit;
      }
    }
#endif
    for (; i < last; ++i) {
      if (const unsigned bits = candidate_bits(data + i) & wanted; bits != 0) {
        if (const Hit hit = candidate(i, bits); hit.at != npos) return hit;
      }
    }
    return {};
  }

 private:
  // Confirms the candidate at `at` for `bits` (one literal, or the two focus
  // markers' one): the hit, or none. Each compare has a fixed length.
  Hit candidate(std::size_t at, unsigned bits) const {
    const char* const p = text_.data() + at;
    const std::size_t room = text_.size() - at;
    // A compare of a known length, which the compiler writes out.
    const auto is = [&]<std::size_t N>(const char(&literal)[N]) {
      return room >= N - 1 && std::memcmp(p, literal, N - 1) == 0;
    };
    if ((bits & kLevelBit) != 0 && is("Generating level ")) return {at, kLevelBit};
    if ((bits & kEnteredBit) != 0 && is("You have entered ")) return {at, kEnteredBit};
    if ((bits & kSceneBit) != 0 && is("[SCENE] Set Source [")) return {at, kSceneBit};
    if ((bits & kLoadingBit) != 0 && is("[LOADING SCREEN] (")) return {at, kLoadingBit};
    if ((bits & kGainedBit) != 0 && is("[WINDOW] Gained focus")) return {at, kGainedBit};
    if ((bits & kLostBit) != 0 && is("[WINDOW] Lost focus")) return {at, kLostBit};
    if ((bits & kSlainBit) != 0 && is(" has been slain.")) return {at, kSlainBit};
    return {};
  }

  std::string_view text_;
};

// The first occurrence of `needle` in `text` at or after `from`, or npos: a
// plain search for a short stretch, memmem (which skips ahead) for a long one,
// so that a long line of near misses costs little more than its length.
std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size()) return npos;
  if (text.size() - from < 256) return text.find(needle, from);
  const void* at = memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : npos;
}

// ---- Pieces of a line ------------------------------------------------------

// The text after the first occurrence of `marker` up to its next occurrence
// or the end of the line; none when the line lacks the marker.
std::optional<std::string_view> piece_after(std::string_view line, std::string_view marker) {
  const std::size_t at = find_in(line, marker);
  if (at == npos) return std::nullopt;
  const std::size_t start = at + marker.size();
  const std::size_t next = find_in(line, marker, start);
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

  // `maybe`: the literals the line may hold (see MarkerScan); a check whose
  // marker it cannot hold is skipped, as it would find nothing.
  void check(std::string_view line, unsigned maybe) {
    if ((maybe & kLevelBit) != 0 && check_level(line)) return;
    if ((maybe & (kEnteredBit | kSceneBit)) != 0 && check_area(line)) return;
    if ((maybe & kLoadingBit) != 0) check_loading(line);
    if ((maybe & (kGainedBit | kLostBit)) != 0) check_focus(line);
    if ((maybe & kSlainBit) != 0) check_death(line);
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
    const std::size_t area = find_in(number, " area");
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
    const std::size_t split = find_in(*piece, kDurationSplit);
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
    if (find_in(line, kGainedMarker) == npos && find_in(line, kLostMarker) == npos) return;
    const bool focused = find_in(line, "Gained focus") != npos;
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
  MarkerScan scan(text);
  const char* const data = text.data();
  std::size_t next_line = 0;  // lines before this are done
  for (;;) {
    const auto [hit, found] = scan.next(next_line, text.size());
    if (hit == npos) break;
    const void* before =
        hit > next_line ? memrchr(data + next_line, '\n', hit - next_line) : nullptr;
    const std::size_t start =
        before ? static_cast<std::size_t>(static_cast<const char*>(before) - data) + 1 : next_line;
    const void* after = std::memchr(data + hit, '\n', text.size() - hit);
    std::size_t end =
        after ? static_cast<std::size_t>(static_cast<const char*>(after) - data) : text.size();
    next_line = after ? end + 1 : text.size();
    // The other literals of the line, after the first.
    unsigned maybe = found;
    for (std::size_t from = hit + 1; maybe != kAllBits;) {
      const auto more = scan.next(from, end, kAllBits & ~maybe);
      if (more.at == npos) break;
      maybe |= more.bits;
      from = more.at + 1;
    }
    if (after && end > start && data[end - 1] == '\r') --end;  // "\r\n" ends the line
    scanner.check(text.substr(start, end - start), maybe);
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
