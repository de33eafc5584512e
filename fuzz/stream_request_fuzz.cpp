// Checks the stream's request test against a plain reference: the text
// (invalid UTF-8 replaced) begins with "GET /events?" and holds
// "token=" + the token anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/stream.h"
#include "platform/utf8.h"

namespace {

const std::string kToken = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

void check(std::string_view request) {
  const std::string text = qd::utf8_lossy(request);
  const bool expected =
      text.starts_with("GET /events?") && text.find("token=" + kToken) != std::string::npos;
  if (qd::stream_request_accepted(request, kToken) != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data),
                                 std::min<std::size_t>(size, 4096));
  check(request);
  // The token itself is hard to guess: "@" stands for it, and a "#" for a
  // near miss, so the accepted paths and their neighbours are reached too.
  std::string expanded;
  for (char c : request) {
    if (c == '@') {
      expanded += kToken;
    } else if (c == '#') {
      expanded += kToken.substr(0, 42);
    } else {
      expanded += c;
    }
  }
  check(std::string_view(expanded).substr(0, 4096));
  return 0;
}
