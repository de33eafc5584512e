#include "support/events_reference.h"

#include <utility>

#include "engine/parser.h"
#include "support/json_rewrite.h"

namespace qd::test {

std::vector<std::string> parse_events(std::string_view text, DivedizizRuntime& runtime) {
  ParsedEvents events = scan_events(text);
  settle_events(events, runtime);
  std::vector<std::string> frames;
  frames.reserve(events.size());
  events.for_each([&](std::string_view object) {
    std::string frame;
    frame.reserve(object.size() + 8);
    frame.append("data: ").append(object).append("\n\n");
    frames.push_back(std::move(frame));
  });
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
    if (kept != 0) body.push_back(',');
    if (rewriter.append(body, text)) {
      ++kept;
    } else if (kept != 0) {
      body.pop_back();  // the comma of the skipped frame
    }
  }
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
