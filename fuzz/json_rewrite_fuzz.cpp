// Differential fuzzing of the JSON rewriter against nlohmann-json: both accept
// the same texts (but for numbers beyond a double, which only the rewriter
// refuses, a leading byte-order mark, which only nlohmann skips, and a NUL
// byte, where nlohmann stops reading); an
// accepted text rewrites to the same value, and rewriting is idempotent.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json_rewrite.h"

namespace {

bool has_non_finite(const nlohmann::json& value) {
  if (value.is_number_float()) return !std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& child : value) {
      if (has_non_finite(child)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  const bool ours = qd::append_compact_sorted_json(out, text);
  // nlohmann ends its input at a NUL byte; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) {
    if (ours) std::abort();
    return 0;
  }
  const auto theirs =
      nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  const bool they_accept = !theirs.is_discarded() && !text.starts_with("\xEF\xBB\xBF");
  if (ours != they_accept) {
    if (!ours && has_non_finite(theirs)) return 0;
    std::abort();
  }
  if (!ours) return 0;
  const auto back = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  if (back.is_discarded() || back != theirs) std::abort();
  std::string again;
  if (!qd::append_compact_sorted_json(again, out) || again != out) std::abort();
  return 0;
}
