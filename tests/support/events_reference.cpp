/*
 * Builds the references the tests check the engine against. parse_events runs the engine's scan
 * and settle and frames each object. plain_parse_events rereads the log line by line with plain
 * substring searches through plain_line, updating the same runtime fields: the pending level, last
 * area, area count and last events. build_events_body joins well-formed frames into one
 * {"events":[...]} body through JsonRewriter, and events_body hands whole values to the engine's
 * EventsBodyWriter. The runtime carries state across lines: a level waits in it until the next
 * area event takes it.
 */
#include "support/events_reference.h"

#include <algorithm>
#include <utility>

#include "engine/parser.h"
#include "platform/ascii.h"
#include "platform/json_writer.h"
#include "platform/unicode_text.h"
#include "platform/utf8.h"
#include "support/json_rewrite.h"

namespace qd::test {

namespace {

constexpr std::size_t npos = std::string_view::npos;

// The text from the end of the marker's first occurrence in `line` to the
// start of its next one, or to the end of the line; none without the marker.
std::optional<std::string_view> piece_after(std::string_view line, std::string_view marker) {
  const std::size_t at = line.find(marker);
  if (at == npos) return std::nullopt;
  std::string_view rest = line.substr(at + marker.size());
  return rest.substr(0, rest.find(marker));
}

// Without `c` the whole text is returned, since substr up to npos takes everything.
std::string_view cut_at(std::string_view text, char c) { return text.substr(0, text.find(c)); }

bool is_ignored_scene(std::string_view scene) {
  if (scene == "Atlas" || scene == "Interlude") return true;
  // "Act " alone is not ignored, because all_of over no digits would be true; "Act 3" is ignored,
  // "Act 3a" is not.
  if (!scene.starts_with("Act ") || scene.size() == 4) return false;
  const std::string_view digits = scene.substr(4);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return is_ascii_digit(c); });
}

std::string frame_of(std::string_view object) {
  std::string frame;
  // The extra 8 bytes cover "data: " (6) and "\n\n" (2).
  frame.reserve(object.size() + 8);
  frame.append("data: ").append(object).append("\n\n");
  return frame;
}

// The five checks of one line, in their order.
void plain_line(std::string_view line, DivedizizRuntime& runtime, std::vector<std::string>& out) {
  if (auto piece = piece_after(line, "Generating level ")) {
    const std::size_t area = piece->find(" area");
    // For example, "Generating level 68 area ..." gives "68". Only a level that parses ends the
    // line's checks; otherwise the other checks still run.
    if (auto level = parse_detail::parse_level(area == npos ? *piece : piece->substr(0, area))) {
      runtime.pending_level = *level;
      return;
    }
  }
  std::optional<std::string_view> entered, scene;
  if (auto piece = piece_after(line, "You have entered "))
    entered = trim_unicode_white_space(cut_at(*piece, '.'));
  if (auto piece = piece_after(line, "[SCENE] Set Source ["))
    scene = trim_unicode_white_space(cut_at(*piece, ']'));
  // When both markers are present, the "You have entered" text wins.
  const std::optional<std::string_view> area = entered ? entered : scene;
  // An ignored scene marker on the line suppresses the event even when the area came from "You
  // have entered".
  if (area && !area->empty() && *area != "(null)" && !(scene && is_ignored_scene(*scene))) {
    // A repeat of the last area gives no event, keeps the pending level and skips the remaining
    // checks.
    if (runtime.last_area == *area) return;
    std::string object;
    JsonWriter json(object);
    json.begin_object().key("area").string(*area).key("at").uinteger(0);
    if (runtime.pending_level) json.key("level").uinteger(*runtime.pending_level);
    json.key("type").string("area-entered").end_object();
    // One area event consumes the pending level.
    runtime.pending_level.reset();
    runtime.last_area = std::string(*area);
    ++runtime.area_event_count;
    runtime.last_area_event = object;
    out.push_back(frame_of(object));
    return;
  }
  if (auto piece = piece_after(line, "[LOADING SCREEN] (")) {
    const std::size_t split = piece->find(") Duration = ");
    if (split != npos) {
      // 13 is the length of ") Duration = ".
      const std::string_view after = piece->substr(split + 13);
      // The first run of characters other than white space.
      std::size_t begin = npos, end = after.size();
      // Decodes one UTF-8 code point per step, advancing `i`; the validity flag is not consulted.
      for (std::size_t i = 0; i < after.size();) {
        const std::size_t at = i;
        bool valid = true;
        const bool white = is_unicode_white_space(utf8_decode_one(after, i, valid));
        if (begin == npos && !white) begin = at;
        if (begin != npos && white) {
          end = at;
          break;
        }
      }
      if (begin != npos) {
        if (auto seconds = parse_detail::parse_seconds(after.substr(begin, end - begin))) {
          // For example, "2.5" seconds becomes 2500 ms.
          const double ms = *seconds * 1000.0;
          std::string object;
          JsonWriter json(object);
          json.begin_object().key("area").string(piece->substr(0, split)).key("at").uinteger(0);
          std::string number;  // null when not finite
          append_json_double(number, ms);
          json.key("durationMs").raw(number).key("type").string("area-loaded").end_object();
          out.push_back(frame_of(object));
        }
      }
    }
  }
  // Unlike the area check, the loading, focus and death checks do not return, so one line can
  // yield several events.
  if (line.find("[WINDOW] Gained focus") != npos || line.find("[WINDOW] Lost focus") != npos) {
    std::string object;
    JsonWriter(object)
        .begin_object()
        .key("at")
        .uinteger(0)
        .key("focused")
        .boolean(line.find("Gained focus") != npos)
        .key("type")
        .string("game-focus")
        .end_object();
    runtime.last_focus_event = object;
    out.push_back(frame_of(object));
  }
  if (auto piece = piece_after(line, "] : ")) {
    constexpr std::string_view kSlain = " has been slain.";
    // For example, "] : Hero has been slain." gives the character "Hero".
    if (piece->ends_with(kSlain)) {
      std::string object;
      JsonWriter(object)
          .begin_object()
          .key("at")
          .uinteger(0)
          .key("character")
          .string(piece->substr(0, piece->size() - kSlain.size()))
          .key("type")
          .string("player-died")
          .end_object();
      out.push_back(frame_of(object));
    }
  }
}

}  // namespace

std::vector<std::string> parse_events(std::string_view text, DivedizizRuntime& runtime) {
  // The whole text is scanned as a single piece and then settled against the runtime, in order.
  ParsedEvents events = scan_events(text);
  settle_events(events, runtime);
  std::vector<std::string> frames;
  frames.reserve(events.size());
  events.for_each([&](std::string_view object) { frames.push_back(frame_of(object)); });
  return frames;
}

std::vector<std::string> plain_parse_events(std::string_view text, DivedizizRuntime& runtime) {
  std::vector<std::string> frames;
  // A trailing newline leaves the text empty, so no empty last line is checked. Only a '\r' before
  // a newline is stripped; the last line without a newline keeps its '\r'.
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    if (newline != npos && line.ends_with('\r')) line.remove_suffix(1);
    plain_line(line, runtime, frames);
    if (newline == npos) break;
    text.remove_prefix(newline + 1);
  }
  return frames;
}

std::optional<EventsBody> build_events_body(const std::vector<std::string>& frames) {
  constexpr std::string_view kPrefix = "data: ";
  constexpr std::string_view kEnd = "\n\n";
  std::size_t total = 0;
  for (const auto& frame : frames) total += frame.size();
  std::string body;
  body.reserve(total + 16);
  body.append("{\"events\":[");
  std::size_t kept = 0;
  JsonRewriter rewriter;
  for (const std::string& frame : frames) {
    std::string_view text(frame);
    if (!text.starts_with(kPrefix)) continue;
    text.remove_prefix(kPrefix.size());
    if (!text.ends_with(kEnd)) continue;
    text.remove_suffix(kEnd.size());
    // The comma goes in before the rewrite and is taken out again when the rewrite refuses. For
    // example, frames A, bad and C give [A,C].
    if (kept != 0) body.push_back(',');
    if (rewriter.append(body, text)) {
      ++kept;
    } else if (kept != 0) {
      body.pop_back();  // the comma of the skipped frame
    }
  }
  // With nothing kept, no body is returned rather than an empty list.
  if (kept == 0) return std::nullopt;
  body.append("]}");
  return EventsBody(std::move(body));
}

std::optional<EventsBody> events_body(const std::vector<std::string>& values) {
  EventsBodyWriter writer;
  for (const std::string& value : values) writer.add(value);
  return std::move(writer).finish();
}

}  // namespace qd::test
