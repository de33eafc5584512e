// Differential fuzzing of the JSON rewriter against nlohmann-json: both accept
// the same texts and an accepted text rewrites to the same value; rewriting is
// idempotent. Where the two differ by design, the check says so:
// - a leading byte-order mark: only nlohmann skips it;
// - a NUL byte: nlohmann ends its input there; no JSON text holds one;
// - an integer beyond the double range: the rewriter keeps it as written,
//   nlohmann reads it as a double and refuses it. Both sides are compared with
//   every such integer written as 0 (in the input and in the rewritten text).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json_rewrite.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a JSON integer: -?(0|[1-9][0-9]*)
bool is_json_integer(std::string_view token) {
  if (token.starts_with('-')) token.remove_prefix(1);
  if (token.empty() || (token[0] == '0' && token.size() > 1)) return false;
  for (char c : token) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// `text` with every integer beyond the double range, outside strings,
// written as 0.
std::string integers_beyond_double_as_zero(std::string_view text) {
  std::string out;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      const std::size_t n = c == '\\' && i + 1 < text.size() ? 2 : 1;
      out.append(text.substr(i, n));
      in_string = c != '"';
      i += n;
      continue;
    }
    if (c != '-' && !is_digit(c)) {
      out.push_back(c);
      in_string = c == '"';
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (is_digit(text[end]) || std::strchr("+-.eE", text[end]) != nullptr))
      ++end;
    const std::string token(text.substr(i, end - i));
    const bool huge = is_json_integer(token) && !std::isfinite(std::strtod(token.c_str(), nullptr));
    out.append(huge ? "0" : token);
    i = end;
  }
  return out;
}

nlohmann::json parse(std::string_view text) {
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string out;
  const bool ours = qd::append_compact_sorted_json(out, text);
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
  if (!qd::append_compact_sorted_json(again, out) || again != out) std::abort();
  return 0;
}
