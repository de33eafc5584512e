#include "platform/os_error.h"

#include <cstring>

namespace qd {

std::string os_error_text(int error_number) {
  char buf[256];
  // GNU strerror_r returns the message, which need not live in buf.
  std::string text = strerror_r(error_number, buf, sizeof buf);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  return text + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace qd
