#include "platform/desktop/page_origin.h"

#include "platform/desktop/desktop_app.h"

namespace qd {

bool is_page_origin(std::string_view uri) {
  constexpr std::string_view origin = kPageOrigin;
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool navigation_allowed(std::string_view uri) {
  return is_page_origin(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace qd
