/*
 * Locale-independent Unicode helpers over UTF-8 text: a White_Space test, a trim built on it, and
 * a full upper-case mapping. Both text functions walk the input one code point at a time with
 * utf8_decode_one and copy invalid bytes through unchanged. Upper-casing tries ASCII first, then
 * the table of mappings to several code points, then GLib's single code point mapping.
 */
#include "platform/unicode_text.h"

#include <glib.h>

#include "platform/utf8.h"

namespace qd {

namespace {

// Unconditional special-casing upper-case mappings to more than one code point.
const char* special_upper(char32_t c) {
  // g_unichar_toupper returns one code point, so the mappings that expand to several code points
  // are listed here and tried before it.
  switch (c) {
    case 0x00DF:
      return "SS";
    case 0x0149:
      return "\u02BCN";
    case 0x01F0:
      return "J\u030C";
    case 0x0390:
      return "\u0399\u0308\u0301";
    case 0x03B0:
      return "\u03A5\u0308\u0301";
    case 0x0587:
      return "\u0535\u0552";
    case 0x1E96:
      return "H\u0331";
    case 0x1E97:
      return "T\u0308";
    case 0x1E98:
      return "W\u030A";
    case 0x1E99:
      return "Y\u030A";
    case 0x1E9A:
      return "A\u02BE";
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
      return "ST";
    case 0xFB06:
      return "ST";
    case 0xFB13:
      return "\u0544\u0546";
    case 0xFB14:
      return "\u0544\u0535";
    case 0xFB15:
      return "\u0544\u053B";
    case 0xFB16:
      return "\u054E\u0546";
    case 0xFB17:
      return "\u0544\u053D";
    default:
      return nullptr;
  }
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  // One forward pass: the first and the last code point that is not white space.
  std::size_t begin = text.size();
  std::size_t end = 0;
  // On each pass i has moved past the bytes just read, so i is the end of the current code point;
  // for " a b " begin becomes 1 and end 4.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    bool valid = true;
    const char32_t c = utf8_decode_one(text, i, valid);
    // Invalid bytes are never white space, so they count as content and survive the trim.
    if (valid && is_unicode_white_space(c)) continue;
    if (begin == text.size()) begin = at;
    end = i;
  }
  // All-white-space or empty text leaves begin at size and end at 0, giving an empty view.
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    bool valid = true;
    const char32_t c = utf8_decode_one(text, i, valid);
    // The undecodable bytes from at to i are copied as they are.
    if (!valid) {
      out.append(text.substr(at, i - at));
    } else if (c < 0x80) {
      // ASCII is mapped directly, with no table lookup or GLib call.
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    } else if (const char* special = special_upper(c)) {
      out.append(special);
    } else {
      // Code points with no special mapping get GLib's simple mapping, re-encoded as UTF-8.
      utf8_append(out, g_unichar_toupper(static_cast<gunichar>(c)));
    }
  }
  return out;
}

}  // namespace qd
