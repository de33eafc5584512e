// The shell's own origin for the embedded page, and the navigation rule.
//
// A URI belongs to the page origin when it starts with exactly
// "quorin-app://localhost" followed by "/", "?", "#" or nothing: another host,
// a port or user information make it another origin. Navigation of any frame
// goes only to the page origin; frames may also hold about:blank and
// about:srcdoc. Pure functions; any thread.
#pragma once

#include <string_view>

namespace qd {

bool is_page_origin(std::string_view uri);
bool navigation_allowed(std::string_view uri);

}  // namespace qd
