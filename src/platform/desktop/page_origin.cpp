/*
 * Builds the page origin as the scheme followed by "://localhost" and tests URIs against it,
 * accepting the origin only when it ends the URI or is followed by '/', '?' or '#'.
 */
#include "platform/desktop/page_origin.h"

namespace qd {

std::string page_origin(std::string_view scheme) { return std::string(scheme) + "://localhost"; }

bool is_page_origin(std::string_view uri, std::string_view origin) {
  if (!uri.starts_with(origin)) return false;
  if (uri.size() == origin.size()) return true;
  char next = uri[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

bool navigation_allowed(std::string_view uri, std::string_view origin) {
  return is_page_origin(uri, origin) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace qd
