#include "shell/pairing_link.h"

#include <algorithm>

namespace qd {

namespace {

bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// TODO(lead): switch to the URL parser (platform/url.h) once it lands: parse
// `arg` as an absolute URL and compare its scheme. Until then this follows the
// parser's first steps only: leading and trailing C0 controls and spaces are
// stripped, tabs and line breaks removed, then an ASCII letter, further
// letters, digits, "+", "-" or ".", and a ":" form the scheme, lower-cased.
bool is_pairing_link(std::string_view arg, const std::vector<std::string>& schemes) {
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!arg.empty() && is_c0_or_space(arg.front())) arg.remove_prefix(1);
  while (!arg.empty() && is_c0_or_space(arg.back())) arg.remove_suffix(1);
  std::string scheme;
  bool colon = false;
  for (char c : arg) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == ':') {
      colon = true;
      break;
    }
    bool first = scheme.empty();
    if (!(ascii_alpha(c) || (!first && (ascii_digit(c) || c == '+' || c == '-' || c == '.')))) {
      return false;
    }
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (!colon || scheme.empty()) return false;
  return std::find(schemes.begin(), schemes.end(), scheme) != schemes.end();
}

}  // namespace qd
