// Whether one command-line argument is a pairing link: it parses as a URL and
// its scheme is one of the configured schemes (compared after the parser's
// lower-casing). Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd {

bool is_pairing_link(std::string_view arg, const std::vector<std::string>& schemes);

}  // namespace qd
