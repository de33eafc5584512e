// Differential fuzzing of the tests' JSON rewriter against nlohmann-json: both accept
// the same texts and an accepted text rewrites to the same value; rewriting is
// idempotent. Where the two differ by design, the check says so:
// - a leading byte-order mark: only nlohmann skips it;
// - a NUL byte: nlohmann ends its input there; no JSON text holds one;
// - an integer beyond the double range: the rewriter keeps it as written,
//   nlohmann reads it as a double and refuses it. Both sides are compared with
//   every such integer written as 0 (in the input and in the rewritten text).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json_reader.h"
#include "support/json_rewrite.h"

namespace {

// Both sides with every integer beyond the double range written as 0.
std::string integers_beyond_double_as_zero(std::string_view text) {
  return qd::with_huge_numbers_as_zero(text, /*integers_only=*/true).value_or(std::string(text));
}

nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  const bool ours = qd::test::append_compact_sorted_json(out, text);
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  const auto theirs = parse(integers_beyond_double_as_zero(text));
  const bool they_accept = !theirs.is_discarded() && !text.starts_with("\xEF\xBB\xBF");
  if (ours != they_accept) std::abort();
  if (!ours) return 0;
  const auto back = parse(integers_beyond_double_as_zero(out));
  if (back.is_discarded() || back != theirs) std::abort();
  std::string again;
  if (!qd::test::append_compact_sorted_json(again, out) || again != out) std::abort();
  return 0;
}
