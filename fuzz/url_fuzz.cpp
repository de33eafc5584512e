// parse_url on arbitrary bytes: it never crashes or reads out of bounds, and a
// parsed URL's href parses again to the same href.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<qd::Url> url = qd::parse_url(input);
  if (!url) return 0;
  const std::optional<qd::Url> again = qd::parse_url(url->href());
  if (!again || again->href() != url->href()) {
    std::fprintf(stderr, "href does not parse to itself: %s -> %s\n", url->href().c_str(),
                 again ? again->href().c_str() : "(failure)");
    std::abort();
  }
  return 0;
}
