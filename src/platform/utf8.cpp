#include "platform/utf8.h"

#include <cstdint>
#include <cstring>

namespace qd {

namespace {

// Decodes one character at `i`. Returns its length when valid; otherwise 0
// and sets `bad` to the length of the maximal invalid subpart (at least 1),
// and `truncated` when that subpart runs into the end of the input.
std::size_t decode_one(const unsigned char* p, std::size_t n, std::size_t i, std::size_t& bad,
                       bool& truncated) {
  const unsigned char b = p[i];
  truncated = false;
  if (b < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2;
    lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2;
    hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3;
    lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3;
    hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= n) {
      bad = k;
      truncated = true;
      return 0;
    }
    const unsigned char c = p[i + k];
    const unsigned char min = k == 1 ? lo : 0x80;
    const unsigned char max = k == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Skips ASCII eight bytes at a time.
std::size_t skip_ascii(const unsigned char* p, std::size_t n, std::size_t i) {
  while (i + 32 <= n) {  // four words at a time while all is ASCII
    std::uint64_t words[4];
    std::memcpy(words, p + i, sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
    i += 32;
  }
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (;;) {
    i = skip_ascii(p, n, i);
    if (i >= n) return n;
    // decode_one rather than the inline utf8_sequence_length: on a game log
    // (mostly ASCII, scattered other scripts) it measured about 10% faster;
    // the inline form wins only on text that is mostly multi-byte.
    std::size_t bad;
    bool truncated;
    const std::size_t len = decode_one(p, n, i, bad, truncated);
    if (len == 0) return i;
    i += len;
  }
}

std::size_t utf8_incomplete_tail(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // The lead byte lies at most three bytes before the end.
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const std::size_t i = n - back;
    if ((p[i] & 0xC0) == 0x80) continue;  // continuation byte: look further back
    std::size_t bad;
    bool truncated;
    if (decode_one(p, n, i, bad, truncated) == 0 && truncated && bad == back) return back;
    return 0;
  }
  return 0;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  std::size_t run = 0;  // start of the valid run not yet copied
  while (i < n) {
    i = skip_ascii(p, n, i);
    if (i >= n) break;
    std::size_t bad;
    bool truncated;
    const std::size_t len = decode_one(p, n, i, bad, truncated);
    if (len != 0) {
      i += len;
      continue;
    }
    out.append(bytes.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

std::string_view utf8_prefix_chars(std::string_view text, std::size_t count) {
  if (text.size() <= count) return text;  // never more characters than bytes
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

char32_t utf8_decode_one(std::string_view bytes, std::size_t& i, bool& valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t bad = 0;
  bool truncated = false;
  const std::size_t len = decode_one(p, bytes.size(), i, bad, truncated);
  valid = len != 0;
  if (!valid) {
    i += bad;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? p[i] : p[i] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[i + k] & 0x3F);
  i += len;
  return c;
}

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  bool valid = true;
  for (std::size_t i = 0; i < bytes.size();) out.push_back(utf8_decode_one(bytes, i, valid));
  return out;
}

void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t cp : code_points) utf8_append(out, cp);
  return out;
}

}  // namespace qd
