// Whether one command-line argument is a pairing link: it parses as an
// absolute URL and its scheme is one of the configured schemes. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

// The link's URL serialization, or none when `arg` is no pairing link.
std::optional<std::string> pairing_link(std::string_view arg,
                                        const std::vector<std::string>& schemes);

}  // namespace qd
