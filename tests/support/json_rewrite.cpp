/*
 * Rewrites one JSON text into compact form with every object's keys in ascending byte order,
 * scanning it once without building a tree. JsonRewriter::append keeps a stack of open containers,
 * with pooled key strings and member start offsets shared by all open objects; each object
 * releases its own entries when it closes. Tokens are copied to the output as they are read, and
 * an object whose keys did not strictly ascend is reordered in place by sort_members once its last
 * member is written. On any error the output is cut back to its length on entry.
 */
#include "support/json_rewrite.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "platform/ascii.h"
#include "platform/json_writer.h"
#include "platform/utf8.h"

namespace qd::test {

namespace {

// Only JSON's four white-space bytes count; a form feed is refused.
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char* skip_ws(const char* p, const char* end) {
  while (p != end && is_ws(*p)) ++p;
  return p;
}

// Reads exactly four hex digits and moves p only on success, e.g. "00e9" gives 0xE9.
bool read_hex4(const char*& p, const char* end, unsigned& value) {
  if (end - p < 4) return false;
  value = 0;
  for (int i = 0; i < 4; ++i) {
    const int h = ascii_hex_value(p[i]);
    if (h < 0) return false;
    value = value * 16 + static_cast<unsigned>(h);
  }
  p += 4;
  return true;
}

// Scans the string whose opening quote is at p[-1]. On success p is past the
// closing quote and `raw` holds the text between the quotes; `escaped` tells
// whether it holds escapes, in which case `unescaped` holds its value.
bool scan_string(const char*& p, const char* end, std::string_view& raw, bool& escaped,
                 std::string& unescaped) {
  // The first pass validates everything, so the second pass below can decode without bounds or
  // error checks.
  const char* const start = p;
  escaped = false;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"') {
      raw = std::string_view(start, static_cast<std::size_t>(p - start));
      ++p;
      if (!escaped) return true;
      // Second pass, only for strings with escapes.
      unescaped.clear();
      for (const char* q = raw.data(); q != raw.data() + raw.size();) {
        if (*q != '\\') {
          unescaped.push_back(*q++);
          continue;
        }
        ++q;
        switch (*q++) {
          case '"':
            unescaped.push_back('"');
            break;
          case '\\':
            unescaped.push_back('\\');
            break;
          case '/':
            unescaped.push_back('/');
            break;
          case 'b':
            unescaped.push_back('\b');
            break;
          case 'f':
            unescaped.push_back('\f');
            break;
          case 'n':
            unescaped.push_back('\n');
            break;
          case 'r':
            unescaped.push_back('\r');
            break;
          case 't':
            unescaped.push_back('\t');
            break;
          default: {  // 'u', checked by the first pass
            unsigned cp = 0;
            read_hex4(q, raw.data() + raw.size(), cp);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              unsigned low = 0;
              // Skips the backslash and 'u' of the low half.
              q += 2;  // "\u", checked by the first pass
              read_hex4(q, raw.data() + raw.size(), low);
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            utf8_append(unescaped, cp);
          }
        }
      }
      return true;
    }
    if (c == '\\') {
      escaped = true;
      ++p;
      if (p == end) return false;
      const char e = *p++;
      if (e == 'u') {
        unsigned cp = 0;
        if (!read_hex4(p, end, cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a lone low surrogate
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          unsigned low = 0;
          if (end - p < 2 || p[0] != '\\' || p[1] != 'u') return false;
          p += 2;
          if (!read_hex4(p, end, low) || low < 0xDC00 || low > 0xDFFF) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return false;
      }
      continue;
    }
    // Raw control bytes must be escaped in JSON, so they are refused here.
    if (c < 0x20) return false;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // A multi-byte sequence is taken whole; a length of 0 refuses the string.
    const std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(p),
                                               static_cast<std::size_t>(end - p));
    if (n == 0) return false;
    p += n;
  }
  // The input ended before a closing quote.
  return false;
}

// Scans a number at p and writes it: an integer as written, anything else as
// the writer's double form.
bool rewrite_number(const char*& p, const char* end, std::string& out) {
  // Follows JSON's number grammar and stops at the first byte that cannot continue it. For "01" it
  // reads "0" and leaves p at '1', which the caller then refuses as trailing text.
  const char* const start = p;
  if (p != end && *p == '-') ++p;
  if (p == end) return false;
  if (*p == '0') {
    ++p;
  } else if (*p >= '1' && *p <= '9') {
    while (p != end && is_ascii_digit(*p)) ++p;
  } else {
    return false;
  }
  bool integer = true;
  if (p != end && *p == '.') {
    integer = false;
    ++p;
    // A point needs a digit after it, so "1." is refused.
    if (p == end || !is_ascii_digit(*p)) return false;
    while (p != end && is_ascii_digit(*p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    // An exponent needs a digit, so "1e" and "1e+" are refused.
    if (p == end || !is_ascii_digit(*p)) return false;
    while (p != end && is_ascii_digit(*p)) ++p;
  }
  if (integer) {
    // Integers are copied verbatim, so values beyond 64 bits such as 18446744073709551615 keep
    // every digit.
    out.append(start, p);
    return true;
  }
  double value = 0;
  const auto res = std::from_chars(start, p, value);
  // from_chars reports out of range both for underflow and overflow. strtod then gives the signed
  // zero or infinity: 1e-400 becomes 0.0, -1e-400 becomes -0.0, and 1e400 is refused.
  if (res.ec == std::errc::result_out_of_range) {
    // Below the smallest double it reads as a (signed) zero; above the largest it cannot be kept.
    const std::string text(start, p);
    value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value)) return false;
  } else if (res.ec != std::errc() || res.ptr != p) {
    return false;
  }
  append_json_double(out, value);
  return true;
}

}  // namespace

bool JsonRewriter::append(std::string& out, std::string_view text) {
  // Position to cut back to, so a failed text leaves out as it was.
  const std::size_t mark = out.size();
  // Cleared rather than rebuilt, so the vectors keep their capacity across texts.
  containers_.clear();
  starts_.clear();
  keys_used_ = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto failed = [&] {
    out.resize(mark);
    return false;
  };

  // Each turn of the loop reads one value, then the punctuation after it up to
  // the start of the next value (or the end).
  for (;;) {
    p = skip_ws(p, end);
    if (p == end) return failed();
    switch (*p) {
      case '{':
        ++p;
        out.push_back('{');
        // A new object starts as ascending with no members. It records where its keys and member
        // starts begin in the shared pools.
        containers_.push_back({true, true, 0, keys_used_, starts_.size()});
        p = skip_ws(p, end);
        if (p != end && *p == '}') {
          ++p;
          containers_.pop_back();
          out.push_back('}');
          break;
        }
        // After '{' the next token must be a key.
        goto member;
      case '[':
        ++p;
        out.push_back('[');
        containers_.push_back({false, true, 0, keys_used_, starts_.size()});
        p = skip_ws(p, end);
        if (p != end && *p == ']') {
          ++p;
          containers_.pop_back();
          out.push_back(']');
          break;
        }
        // Goes round the loop to read the array's first element.
        continue;
      case '"': {
        ++p;
        std::string_view raw;
        bool escaped = false;
        if (!scan_string(p, end, raw, escaped, scratch_)) return failed();
        if (escaped) {
          append_json_string(out, scratch_);
        } else {
          // Without escapes the text holds nothing that the writer escapes.
          out.push_back('"');
          out.append(raw);
          out.push_back('"');
        }
        break;
      }
      case 't':
      case 'f':
      case 'n': {
        const std::string_view rest(p, static_cast<std::size_t>(end - p));
        std::string_view word;
        // Only the prefix is checked; text after the literal, as in "truex", fails later in the
        // punctuation step.
        for (std::string_view literal : {"true", "false", "null"}) {
          if (rest.starts_with(literal)) word = literal;
        }
        if (word.empty()) return failed();
        out.append(word);
        p += word.size();
        break;
      }
      default:
        // Any other first byte ends up here, and rewrite_number refuses what is not a number.
        if (!rewrite_number(p, end, out)) return failed();
    }

    // After a value: close containers, or go on to the next element or member.
    for (;;) {
      p = skip_ws(p, end);
      if (containers_.empty()) {
        // Once the outermost value is closed, only white space may follow, so "{} {}" is refused.
        if (p != end) return failed();
        return true;
      }
      if (p == end) return failed();
      Container& top = containers_.back();
      const char c = *p++;
      if (top.object && c == '}') {
        // Copied because pop_back destroys top.
        const Container closed = top;
        containers_.pop_back();
        // Sorting happens before '}' is written, since sort_members treats everything from the
        // first member to the end of out as members.
        if (!closed.ascending) sort_members(out, closed);
        out.push_back('}');
        // Releases the closed object's keys and starts; the parent's own entries lie before these
        // bases and stay live.
        keys_used_ = closed.key_base;
        starts_.resize(closed.start_base);
        continue;
      }
      if (!top.object && c == ']') {
        containers_.pop_back();
        out.push_back(']');
        continue;
      }
      // After a comma an array reads another value and an object needs a key. A trailing comma
      // therefore fails at ']' or '}' in both.
      if (c != ',') return failed();
      out.push_back(',');
      if (top.object) {
        p = skip_ws(p, end);
        goto member;
      }
      break;  // the next array element
    }
    continue;

  member:
    // p is at a member's key (white space skipped).
    {
      Container& obj = containers_.back();
      if (p == end || *p != '"') return failed();
      ++p;
      std::string_view raw;
      bool escaped = false;
      if (!scan_string(p, end, raw, escaped, scratch_)) return failed();
      const std::string_view key = escaped ? std::string_view(scratch_) : raw;
      // Because nested objects release their keys on close, the last live key is this object's
      // previous key. An equal key also clears ascending, so duplicates go through sort_members.
      if (obj.count > 0 && !(std::string_view(keys_[keys_used_ - 1]) < key)) obj.ascending = false;
      // A new pooled string is added only when all are live; assign reuses an old string's
      // capacity.
      if (keys_used_ == keys_.size()) keys_.emplace_back();
      keys_[keys_used_++].assign(key);
      // The offset of the key's opening quote in out; sort_members cuts members at these offsets.
      starts_.push_back(out.size());
      if (escaped) {
        append_json_string(out, key);
      } else {
        out.push_back('"');
        out.append(raw);
        out.push_back('"');
      }
      // The colon is written before the input's colon is checked; on failure the rollback removes
      // it.
      out.push_back(':');
      ++obj.count;
      p = skip_ws(p, end);
      if (p == end || *p != ':') return failed();
      ++p;
    }
  }
}

void JsonRewriter::sort_members(std::string& out, const Container& c) {
  // Only called with count above 0, because ascending is cleared only after a second key.
  const std::size_t n = c.count;
  const std::size_t* starts = starts_.data() + c.start_base;
  const std::string* keys = keys_.data() + c.key_base;
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A stable sort keeps repeated keys in input order, so the last copy of a key ends its run.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  const auto member = [&](std::size_t i) {
    // Each member runs up to the comma before the next member's start; the last runs to the end of
    // out.
    const std::size_t to = i + 1 < n ? starts[i + 1] - 1 : out.size();  // before the comma
    return std::string_view(out).substr(starts[i], to - starts[i]);
  };
  sorted_.clear();
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    // Keeps only the last of equal keys. For {"a":1,"b":2,"a":3} the order is 0,2,1; member 0 is
    // skipped, giving {"a":3,"b":2}.
    if (k + 1 < n && keys[i] == keys[order[k + 1]])
      continue;  // a later value of the same key follows
    if (!sorted_.empty()) sorted_.push_back(',');
    sorted_.append(member(i));
  }
  // sorted_ is built apart because member views point into out, which this replace changes.
  out.replace(starts[0], out.size() - starts[0], sorted_);
}

bool append_compact_sorted_json(std::string& out, std::string_view text) {
  // A fresh rewriter per call, so each call allocates its own scratch space.
  JsonRewriter rewriter;
  return rewriter.append(out, text);
}

}  // namespace qd::test
