/*
 * Decides whether an argument is a pairing link: it must parse as a URL whose scheme matches a
 * configured one exactly, byte for byte. The parser's serialization of the link is returned.
 */
#include "shell/pairing_link.h"

#include <algorithm>

#include "platform/url.h"

namespace qd {

std::optional<std::string> pairing_link(std::string_view arg,
                                        const std::vector<std::string>& schemes) {
  const auto url = parse_url(arg);
  if (!url || std::find(schemes.begin(), schemes.end(), url->scheme()) == schemes.end()) {
    return std::nullopt;
  }
  return url->href();
}

}  // namespace qd
