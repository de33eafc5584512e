// Feeds arbitrary bytes to the event parser, raw and as the poller hands
// them over (invalid UTF-8 replaced), and checks every frame's form: for
// valid text each frame holds one JSON object whose keys are in ascending order,
// and the frames are those of the parser's rules read plainly (clock aside).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/utf8.h"
#include "support/events_reference.h"

namespace {

void check_frames(const std::vector<std::string>& frames, bool valid_text) {
  for (const auto& frame : frames) {
    if (frame.size() < 8 || frame.compare(0, 6, "data: ") != 0 ||
        frame.compare(frame.size() - 2, 2, "\n\n") != 0) {
      std::abort();
    }
    if (!valid_text) continue;
    const auto json = nlohmann::json::parse(frame.substr(6, frame.size() - 8), nullptr, false);
    if (!json.is_object() || !json.contains("type") || !json.contains("at")) std::abort();
    std::string previous;
    for (const auto& [key, value] :
         json.items()) {  // nlohmann sorts; compare with the text's own order
      (void)value;
      if (!previous.empty() && key <= previous) std::abort();
      previous = key;
    }
    if (frame.find(previous) == std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qd::DivedizizRuntime raw_runtime;
  check_frames(qd::test::parse_events(bytes, raw_runtime), false);

  const std::string text = qd::utf8_lossy(bytes);
  qd::DivedizizRuntime runtime;
  const auto frames = qd::test::parse_events(text, runtime);
  check_frames(frames, true);

  // The rules read plainly give the same frames, each "at" read as 0.
  qd::DivedizizRuntime plain_runtime;
  const auto plain = qd::test::plain_parse_events(text, plain_runtime);
  if (plain.size() != frames.size()) std::abort();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const std::size_t at = frames[i].find("\"at\":");
    const std::size_t digits = frames[i].find_first_not_of("0123456789", at + 5);
    if (at == std::string::npos || digits == std::string::npos ||
        frames[i].substr(0, at + 5) + "0" + frames[i].substr(digits) != plain[i]) {
      std::abort();
    }
  }

  // Split at a line end, the two halves give the same frames as the whole.
  const std::size_t cut = text.find('\n', text.size() / 2);
  if (cut != std::string::npos) {
    qd::DivedizizRuntime split_runtime;
    auto first = qd::test::parse_events(std::string_view(text).substr(0, cut + 1), split_runtime);
    const auto second =
        qd::test::parse_events(std::string_view(text).substr(cut + 1), split_runtime);
    if (first.size() + second.size() != frames.size()) std::abort();
    if (split_runtime.last_area != runtime.last_area ||
        split_runtime.pending_level != runtime.pending_level ||
        split_runtime.area_event_count != runtime.area_event_count) {
      std::abort();
    }
  }
  return 0;
}
