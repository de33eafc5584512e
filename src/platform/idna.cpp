/*
 * Converts a UTF-8 domain to its ASCII form for the URL Standard. A pure-ASCII domain is only
 * lower-cased. Any other domain is mapped code point by code point through the compiled UTS #46
 * range table, NFC-normalised with GLib and split at dots; each label is then either checked and
 * kept (xn-- and ASCII labels) or turned into an A-label by label_to_ascii, through libidn2 or the
 * local Punycode encoder. Labels are kept in decoded form so that, if any label holds a
 * right-to-left code point, the bidi rule can be checked on every label at the end.
 */
#include "platform/idna.h"

#include <glib.h>
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "platform/ascii.h"
#include "platform/utf8.h"

namespace qd {
namespace {

// kDeviation code points are kept unchanged, because the mapping is non-transitional.
enum class Uts46Status : uint8_t { kValid, kMapped, kDeviation, kIgnored, kDisallowed };

// A row of a table sorted by start: the range runs up to the next row's start, and for kMapped the
// pair offset/length selects the replacement's UTF-8 bytes in kUts46Mappings.
struct Uts46Range {
  char32_t start;
  Uts46Status status;
  uint32_t offset;  // into kUts46Mappings, for kMapped
  uint32_t length;
};

#include "platform/uts46_table.inc"

enum class BidiClass : uint8_t { kL, kR, kAL, kEN, kES, kET, kAN, kCS, kNSM, kBN, kON, kOther };

struct BidiRange {
  char32_t start;
  BidiClass bidi_class;
};

#include "platform/bidi_table.inc"

// upper_bound finds the first row starting above cp, and the row before it covers cp. With rows
// starting at 0x00, 0x41 and 0x5B, cp 0x42 lands on the 0x5B row and steps back to 0x41. This
// needs a first row at U+0000.
BidiClass bidi_class(char32_t cp) {
  const auto* it = std::upper_bound(std::begin(kBidiRanges), std::end(kBidiRanges), cp,
                                    [](char32_t c, const BidiRange& r) { return c < r.start; });
  return (it - 1)->bidi_class;
}

const Uts46Range& uts46_lookup(char32_t cp) {
  const auto* end = std::end(kUts46Ranges);
  const auto* it = std::upper_bound(std::begin(kUts46Ranges), end, cp,
                                    [](char32_t c, const Uts46Range& r) { return c < r.start; });
  return *(it - 1);  // the first range starts at U+0000
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii(std::u32string_view s) {
  return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

// UTS #46 mapping step (non-transitional): none if a code point is disallowed.
std::optional<std::u32string> uts46_map(std::u32string_view input) {
  // The reservation is only a first guess: a mapping may be longer than the code point it
  // replaces.
  std::u32string out;
  out.reserve(input.size());
  for (char32_t cp : input) {
    const Uts46Range& r = uts46_lookup(cp);
    switch (r.status) {
      case Uts46Status::kValid:
      case Uts46Status::kDeviation:
        out.push_back(cp);
        break;
      case Uts46Status::kMapped:
        out += utf8_decode(std::string_view(kUts46Mappings + r.offset, r.length));
        break;
      case Uts46Status::kIgnored:
        break;
      // A single disallowed code point fails the whole domain.
      case Uts46Status::kDisallowed:
        return std::nullopt;
    }
  }
  return out;
}

// NFC leaves ASCII unchanged, so the GLib round trip is skipped for it. If GLib returns null, the
// input is returned unchanged.
std::u32string nfc(std::u32string_view s) {
  if (is_ascii(s)) return std::u32string(s);
  const std::string bytes = utf8_encode(s);
  gchar* normal =
      g_utf8_normalize(bytes.data(), static_cast<gssize>(bytes.size()), G_NORMALIZE_NFC);
  if (normal == nullptr) return std::u32string(s);
  std::u32string out = utf8_decode(normal);
  g_free(normal);
  return out;
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;

// One label that is not pure ASCII, mapped and normalised: the validity
// criteria of UTS #46 with the URL Standard's options (bidi aside: see
// bidi_rule_holds), then its A-label. libidn2 checks the contextual rules for
// joiners and writes the A-label. Where it refuses the label for a reason UTS #46
// does not share (hyphens at the ends or in positions 3 and 4, length, symbols
// that IDNA2008 disallows, code points its older tables lack), the A-label is
// written here; libidn2 may then have stopped before the joiners, and a
// stricter rule stands in for its check: a joiner only right after a virama.
std::optional<std::string> label_to_ascii(std::u32string_view label) {
  // label.front() needs a non-empty label; both callers pass only non-empty, non-ASCII labels.
  if (g_unichar_ismark(label.front())) return std::nullopt;
  // After mapping, every code point must already be valid. A mapped or ignored one can still
  // appear here in a label decoded from xn--.
  for (char32_t cp : label) {
    const Uts46Status status = uts46_lookup(cp).status;
    if (status != Uts46Status::kValid && status != Uts46Status::kDeviation) return std::nullopt;
  }
  uint8_t* out = nullptr;
  const std::string bytes = utf8_encode(label);
  // On success the A-label comes from libidn2 and is released with idn2_free.
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(bytes.c_str()), &out,
                                IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc == IDN2_OK) {
    std::string alabel(reinterpret_cast<const char*>(out));
    idn2_free(out);
    return alabel;
  }
  idn2_free(out);
  // A failed joiner rule is final; no local fallback is tried.
  if (rc == IDN2_CONTEXTJ || rc == IDN2_CONTEXTJ_NO_RULE) return std::nullopt;
  if (rc != IDN2_BIDI) {  // libidn2's bidi check comes after its joiner check
    for (size_t i = 0; i < label.size(); ++i) {
      // For example, "a" then U+200C is refused, since "a" has combining class 0 and not 9, the
      // virama class.
      if ((label[i] == kZwnj || label[i] == kZwj) &&
          (i == 0 || g_unichar_combining_class(label[i - 1]) != 9)) {
        return std::nullopt;
      }
    }
  }
  // Reached only for refusals that UTS #46 does not share; the label is encoded here and given the
  // "xn--" prefix.
  std::optional<std::string> encoded = punycode_encode(label);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// A label holding any of these classes makes the whole domain a bidi domain.
bool rtl_class(BidiClass c) {
  return c == BidiClass::kR || c == BidiClass::kAL || c == BidiClass::kAN;
}

// The six conditions of RFC 5893 section 2, which every label of a domain with
// a right-to-left label must meet.
bool bidi_rule_holds(std::u32string_view label) {
  // An empty label, as in "a..b" or after a trailing dot, meets the rule.
  if (label.empty()) return true;
  const BidiClass first = bidi_class(label.front());
  // The first character decides the direction: L means left-to-right, R or AL means right-to-left;
  // any other class fails.
  if (first != BidiClass::kL && first != BidiClass::kR && first != BidiClass::kAL) return false;
  const bool rtl = first != BidiClass::kL;
  bool en = false, an = false;
  for (char32_t cp : label) {
    switch (bidi_class(cp)) {
      case BidiClass::kL:
        if (rtl) return false;
        break;
      case BidiClass::kR:
      case BidiClass::kAL:
        if (!rtl) return false;
        break;
      case BidiClass::kAN:
        if (!rtl) return false;
        an = true;
        break;
      case BidiClass::kEN:
        en = true;
        break;
      case BidiClass::kES:
      case BidiClass::kET:
      case BidiClass::kCS:
      case BidiClass::kNSM:
      case BidiClass::kBN:
      case BidiClass::kON:
        break;
      case BidiClass::kOther:
        return false;
    }
  }
  // A right-to-left label may hold European digits or Arabic digits, but not both.
  if (rtl && en && an) return false;
  size_t last = label.size();
  while (last > 0 && bidi_class(label[last - 1]) == BidiClass::kNSM) --last;
  if (last == 0) return false;
  const BidiClass end = bidi_class(label[last - 1]);
  if (rtl) {
    return end == BidiClass::kR || end == BidiClass::kAL || end == BidiClass::kEN ||
           end == BidiClass::kAN;
  }
  return end == BidiClass::kL || end == BidiClass::kEN;
}

// Punycode parameters of RFC 3492.
constexpr uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
constexpr uint32_t kInitialBias = 72, kInitialN = 128;

// The bias adaptation of RFC 3492. For example, adapt(700, 1, true) gives delta 700/700 = 1, then
// 1 + 1/1 = 2; that is below (35*26)/2 = 455, so the result is 36*2/(2+38) = 1.
uint32_t adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTmin) * kTmax) / 2) {
    delta /= kBase - kTmin;
    k += kBase;
  }
  return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
}

// Digits 0–25 become 'a'–'z' and 26–35 become '0'–'9', so 26 gives '0'.
char encode_digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string out;
  // The basic code points are copied first, in order. The '-' delimiter is written only if there
  // was at least one.
  for (char32_t cp : input) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  }
  const auto basic = static_cast<uint32_t>(out.size());
  uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  const auto total = static_cast<uint32_t>(input.size());
  // Each pass handles the smallest code point not yet handled, m, and every occurrence of it.
  while (handled < total) {
    uint32_t m = UINT32_MAX;
    for (char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    // This checks that delta + (m-n)*(handled+1) fits in 32 bits before adding it; overflow gives
    // none instead of wrapping.
    if (m - n > (UINT32_MAX - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : input) {
      // Every smaller code point met before an occurrence of n raises delta. A wrap to 0 means
      // overflow.
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp == n) {
        uint32_t q = delta;
        for (uint32_t k = kBase;; k += kBase) {
          // The threshold t is k-bias clamped to the range [1, 26].
          const uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
          if (q < t) break;
          out.push_back(encode_digit(t + (q - t) % (kBase - t)));
          q = (q - t) / (kBase - t);
        }
        out.push_back(encode_digit(q));
        bias = adapt(delta, handled + 1, handled == basic);
        delta = 0;
        ++handled;
      }
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string out;
  // Everything before the last '-' is the basic part. Without a '-', the whole input is deltas.
  size_t b = input.rfind('-');
  if (b == std::string_view::npos) b = 0;
  for (size_t j = 0; j < b; ++j) {
    if (static_cast<unsigned char>(input[j]) >= 0x80) return std::nullopt;
    out.push_back(static_cast<unsigned char>(input[j]));
  }
  uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  for (size_t in = b > 0 ? b + 1 : 0; in < input.size();) {
    const uint32_t old_i = i;
    uint32_t w = 1;
    for (uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const char c = input[in++];
      uint32_t digit;
      if (is_ascii_digit(c)) {
        digit = static_cast<uint32_t>(c - '0' + 26);
      } else if (is_ascii_alpha(c)) {
        digit = static_cast<uint32_t>(ascii_lower(c) - 'a');
      } else {
        return std::nullopt;
      }
      // Both i and w are checked against 32-bit overflow before they grow.
      if (digit > (UINT32_MAX - i) / w) return std::nullopt;
      i += digit * w;
      const uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
      if (digit < t) break;
      if (w > UINT32_MAX / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto count = static_cast<uint32_t>(out.size() + 1);
    // count is the output length once this code point is inserted, and i/count advances n past the
    // wrapped positions.
    bias = adapt(i - old_i, count, old_i == 0);
    if (i / count > UINT32_MAX - n) return std::nullopt;
    n += i / count;
    i %= count;
    // Values beyond U+10FFFF and surrogates are not code points, so they are refused.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII domains get no label checks at all: no mapping, no xn-- validation, no bidi check.
  if (is_ascii(domain)) return ascii_lower(domain);

  std::optional<std::u32string> mapped = uts46_map(utf8_decode(domain));
  if (!mapped) return std::nullopt;
  const std::u32string normal = nfc(*mapped);

  std::string result;
  std::vector<std::u32string> labels;  // as decoded, for the bidi rule
  bool bidi_domain = false;
  size_t start = 0;
  while (true) {
    const size_t dot = normal.find(U'.', start);
    std::u32string label = normal.substr(start, dot == std::u32string::npos ? dot : dot - start);
    if (label.size() >= 4 && label.compare(0, 4, U"xn--") == 0) {
      if (!is_ascii(label)) return std::nullopt;
      const std::string ascii = utf8_encode(label);
      std::optional<std::u32string> decoded = punycode_decode(std::string_view(ascii).substr(4));
      // A given xn-- label must decode, be non-empty, not be pure ASCII, already be NFC, not
      // decode to another xn-- label, and pass the label checks itself.
      if (!decoded || decoded->empty() || is_ascii(*decoded) || nfc(*decoded) != *decoded ||
          decoded->compare(0, 4, U"xn--") == 0 || !label_to_ascii(*decoded)) {
        return std::nullopt;
      }
      // The A-label is kept exactly as written; its decoded form is what goes into the bidi check.
      result += ascii;
      label = std::move(*decoded);
    } else if (is_ascii(label)) {
      result += utf8_encode(label);
    } else {
      std::optional<std::string> alabel = label_to_ascii(label);
      if (!alabel) return std::nullopt;
      result += *alabel;
    }
    for (char32_t cp : label) bidi_domain = bidi_domain || rtl_class(bidi_class(cp));
    labels.push_back(std::move(label));
    if (dot == std::u32string::npos) break;
    result.push_back('.');
    start = dot + 1;
  }
  if (bidi_domain) {
    for (const std::u32string& label : labels) {
      if (!bidi_rule_holds(label)) return std::nullopt;
    }
  }
  // An empty result fails, for example when the mapping ignored every code point.
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace qd
