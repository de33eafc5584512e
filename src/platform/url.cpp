/*
 * Parses an absolute URL string into a Url by the URL Standard's basic parser, without a base URL.
 * parse_url hands the text to UrlParser::parse, which strips controls, runs a state machine that
 * fills scheme, userinfo, host, port, path, query and fragment, then copies them into the Url and
 * builds href_ from them. The anonymous-namespace helpers supply the percent-encode sets,
 * percent-decoding, the host parser (bracketed IPv6, opaque host for non-special schemes, or
 * domain with IPv4 detection) and the address serializers. Every failure returns std::nullopt with
 * no reason kept.
 */
#include "platform/url.h"

#include <array>
#include <charconv>
#include <vector>

#include "platform/ascii.h"
#include "platform/idna.h"
#include "platform/utf8.h"

namespace qd {
namespace {

// The at() lambdas return this past either end of the input; bytes are read as unsigned char (0 to
// 255), so it never equals a real byte.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Percent-encode sets, as predicates over one byte of UTF-8. Bytes of non-ASCII
// code points are always encoded.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
// Each set includes the one it calls: c0 within fragment and query, query within special query and
// path, path within userinfo.
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= ']') || c == '|';
}

// A byte outside the set is copied; one inside becomes '%' plus two upper-case hex digits, so ' '
// in the query set becomes "%20" and byte 0xC3 becomes "%C3". Non-ASCII code points are therefore
// encoded byte by byte.
void percent_encode(std::string& out, char ch, bool (*in_set)(unsigned char)) {
  const auto c = static_cast<unsigned char>(ch);
  if (!in_set(c)) {
    out.push_back(ch);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

void percent_encode_all(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  for (char c : text) percent_encode(out, c, in_set);
}

// "a%41b" gives "aAb"; a '%' not followed by two hex digits, as in "%4" or "%zz", is copied
// literally. The result may be invalid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out.push_back(
          static_cast<char>(ascii_hex_value(text[i + 1]) * 16 + ascii_hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Only these schemes have a default port; "file" is special without one.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

// Code points that may not appear in any host.
bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains additionally forbid C0 controls, '%' and DEL.
bool is_forbidden_domain(unsigned char c) {
  return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// "C:" or "C|"; normalized only with ':'.
bool is_drive_letter(std::string_view s, bool normalized) {
  // With normalized false both "C:" and "C|" match; with true only "C:".
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// "%2e" is compared ignoring case, so "%2E" counts as a dot too; the path state keeps '%'
// unencoded, so such segments reach these tests as typed.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") ||
         equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

// IPv4 number: decimal, "0x" hexadecimal or "0" octal. Values above 2^32 are
// capped (they fail later anyway).
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  // Empty parts fail. "0x7f" is 127, "010" is 8, "0" alone stays decimal, "09" fails because 9 is
  // not an octal digit, and a bare "0x" gives 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = ascii_hex_value(c);
    } else if (is_ascii_digit(c) && c - '0' < radix) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    // Holding the value at 2^40 stops many digits from overflowing uint64; 2^40 still exceeds the
    // largest limit parse_ipv4 accepts (2^32), so the part is rejected there.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Always yields at least one part: "a." gives "a" and "", and "" gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

// Dotted decimal, most significant byte first.
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
  return out;
}

// Reads up to eight 16-bit pieces of up to four hex digits, each followed by ':' or the end. A
// "::" records in compress the index of the piece after the gap; a second "::" fails. At the end
// the pieces after compress are swapped to the end of the array, so "1::2" gives 1,0,0,0,0,0,0,2.
// Without "::" exactly eight pieces are required.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(ascii_hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after hex digits means those digits began an embedded IPv4 address: p rewinds to them,
    // and at most six pieces may precede it.
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run, which "::" or ":" has already stood for.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buf[8];
    // Lower-case hex with no leading zeros; four digits at most, well within buf.
    auto res = std::to_chars(buf, buf + sizeof buf, address[i], 16);
    out.append(buf, res.ptr);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The host parser; `special` is whether the URL's scheme is special.
std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    std::optional<std::array<uint16_t, 8>> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (!special) {
    std::string out;
    for (char c : input) {
      if (is_forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
      percent_encode(out, c, in_c0_control_set);
    }
    return out;
  }
  const std::string domain = utf8_lossy(percent_decode(input));
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    std::optional<uint32_t> ipv4 = parse_ipv4(*ascii);
    if (!ipv4) return std::nullopt;
    return serialize_ipv4(*ipv4);
  }
  return ascii;
}

}  // namespace

// Its one static member writes the Url's fields directly.
class UrlParser {
 public:
  static std::optional<Url> parse(std::string_view raw);
};

// The basic URL parser of the URL Standard as one state machine: each case of
// the switch below is one state of the standard's, in its order (less the
// states that need a base URL: this parser takes none), so the two can be read
// side by side. It stays one long function on purpose: the states share the
// buffer, the flags and the record being built, and move between each other by
// changing `state` and the position; split into functions, each would take all
// of them and the jumps would be harder to follow.
std::optional<Url> UrlParser::parse(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, and every tab and newline.
  size_t begin = 0, end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string input;
  input.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input.push_back(raw[i]);
  }
  input = utf8_lossy(input);

  enum class State {
    kSchemeStart,
    kScheme,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kPathOrAuthority,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  // host nullopt means no authority and no "//" in href; an empty string is an empty host, as file
  // URLs have.
  std::string scheme;
  std::string username, password;
  std::optional<std::string> host;
  std::optional<uint16_t> port;
  std::vector<std::string> path;
  std::string opaque_path;
  bool has_opaque_path = false;
  std::optional<std::string> query, fragment;

  bool special = false;
  State state = State::kSchemeStart;
  std::string buffer;
  // at_sign_seen marks userinfo found in the authority; inside_brackets keeps the colons of an
  // IPv6 literal from starting the port; password_token_seen marks the ':' between username and
  // password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  const auto n = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < n ? static_cast<unsigned char>(input[static_cast<size_t>(i)]) : kEof;
  };
  auto remaining = [&](std::ptrdiff_t i) -> std::string_view {
    return i + 1 < n ? std::string_view(input).substr(static_cast<size_t>(i + 1))
                     : std::string_view();
  };
  auto shorten_path = [&] {
    if (scheme == "file" && path.size() == 1 && is_drive_letter(path[0], true)) return;
    if (!path.empty()) path.pop_back();
  };

  // A state that writes --p makes the next state read the same character, because the loop adds
  // one. The end of input is read as kEof at p == n; the loop stops only after a state has handled
  // it without rewinding, so a rewind at the end lets the next state see kEof too.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (!is_alpha(c)) return std::nullopt;  // no scheme, and no base to resolve against
        buffer.push_back(ascii_lower(static_cast<char>(c)));
        state = State::kScheme;
        break;

      case State::kScheme:
        if (is_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
        } else if (c == ':') {
          scheme = std::move(buffer);
          buffer.clear();
          special = is_special(scheme);
          if (scheme == "file") {
            state = State::kFile;
          } else if (special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (remaining(p).starts_with('/')) {
            state = State::kPathOrAuthority;
            ++p;
          } else {
            has_opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining(p).starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // A further '@' means the earlier one belonged to the userinfo, so it is kept encoded:
          // "a@b@h" gives username "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' separates username from password; later ones are encoded into the
            // password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? password : username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kHost:
        // In "[::1]:80" only the colon after ']' starts the port. An empty host before ':' fails.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          host = parse_host(buffer, special);
          if (!host) return std::nullopt;
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPort:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<uint32_t>(d - '0');
              // Checked per digit, so long digit strings cannot overflow value.
              if (value > 65535) return std::nullopt;
            }
            if (default_port(scheme) == value) {
              port.reset();
            } else {
              port = static_cast<uint16_t>(value);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::kFile:
        host = "";
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer, false)) {
            state = State::kPath;  // the buffer is the path's first segment
          } else if (buffer.empty()) {
            host = "";
            state = State::kPathStart;
          } else {
            host = parse_host(buffer, special);
            if (!host) return std::nullopt;
            // "localhost" is the same as an empty host for file URLs.
            if (*host == "localhost") host = "";
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        // Special schemes consume one leading '/' or '\\'; the path state then starts the first
        // segment.
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." drops the last segment and, at the end of the path, leaves an empty one:
          // "/a/b/../c" gives "/a/c" and "/a/.." gives "/". "." adds an empty segment only at the
          // end.
          if (is_double_dot(buffer)) {
            shorten_path();
            if (!slash) path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // A drive letter as the first segment of a file path is normalized, "C|" to "C:".
            if (scheme == "file" && path.empty() && is_drive_letter(buffer, false)) buffer[1] = ':';
            path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            fragment.emplace();
            state = State::kFragment;
          }
        } else {
          // Each byte is encoded as it arrives, so the dot tests above see "%2e" rather than a
          // decoded '.'.
          percent_encode(buffer, static_cast<char>(c), in_path_set);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is kept visible, so that
          // the path cannot end in a space that a reparse would strip.
          const std::string_view rest = remaining(p);
          opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c != kEof) {
          // Only controls and non-ASCII bytes are encoded in an opaque path.
          percent_encode(opaque_path, static_cast<char>(c), in_c0_control_set);
        }
        break;

      case State::kQuery:
        if (c == '#' || c == kEof) {
          // The query is collected raw and encoded once complete; special schemes also encode the
          // apostrophe.
          percent_encode_all(*query, buffer, special ? in_special_query_set : in_query_set);
          buffer.clear();
          if (c == '#') {
            fragment.emplace();
            state = State::kFragment;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::kFragment:
        if (c != kEof) percent_encode(*fragment, static_cast<char>(c), in_fragment_set);
        break;
    }
    if (p >= n) break;
  }

  Url url;
  // href_ starts with the scheme, so its length marks where the scheme ends.
  url.scheme_end_ = scheme.size();
  url.username_ = std::move(username);
  url.password_ = std::move(password);
  url.host_ = std::move(host);
  url.port_ = port;
  url.opaque_path_ = has_opaque_path;
  if (has_opaque_path) {
    url.path_ = std::move(opaque_path);
  } else {
    for (const std::string& segment : path) {
      url.path_.push_back('/');
      url.path_ += segment;
    }
  }
  url.query_ = std::move(query);
  url.fragment_ = std::move(fragment);

  std::string& out = url.href_;
  out = scheme;
  out.push_back(':');
  if (url.host_) {
    out += "//";
    if (!url.username_.empty() || !url.password_.empty()) {
      out += url.username_;
      if (!url.password_.empty()) {
        out.push_back(':');
        out += url.password_;
      }
      out.push_back('@');
    }
    out += *url.host_;
    if (url.port_) {
      out.push_back(':');
      out += std::to_string(*url.port_);
    }
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += url.path_;
  if (url.query_) {
    out.push_back('?');
    out += *url.query_;
  }
  if (url.fragment_) {
    out.push_back('#');
    out += *url.fragment_;
  }
  return url;
}

// Host and port together, as in "h:8080"; an empty string when there is no host.
std::string Url::host() const {
  if (!host_) return "";
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }

std::string Url::search() const {
  return query_ && !query_->empty() ? "?" + *query_ : std::string();
}

// An empty fragment gives "" rather than "#".
std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string();
}

std::optional<Url> parse_url(std::string_view input) { return UrlParser::parse(input); }

}  // namespace qd
