// The shell's own origin for the embedded page, and the navigation rule.
//
// The page origin is "<scheme>://localhost" for the page scheme of the shell
// settings. A URI belongs to it when it starts with exactly the origin followed
// by "/", "?", "#" or nothing: another host, a port or user information make it
// another origin. Navigation of any frame goes only to the page origin; frames
// may also hold about:blank and about:srcdoc. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qd {

std::string page_origin(std::string_view scheme);
bool is_page_origin(std::string_view uri, std::string_view origin);
bool navigation_allowed(std::string_view uri, std::string_view origin);

}  // namespace qd
