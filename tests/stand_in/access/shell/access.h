// Stand-in for the access rules (see tests/stand_in/README.md).
#pragma once

#include <string>
#include <string_view>

namespace qd {

// In decide_call, a non-plugin command from the local origin is dispatched. Only the four listed
// plugin commands from window "main" count as facilities; anything else is refused.
enum class AccessDecision { kDispatch, kFacility, kRefused };

struct AccessAuthority {};

const AccessAuthority& access_authority();
AccessDecision decide_call(const AccessAuthority& authority, std::string_view command,
                           std::string_view window_label, std::string_view webview_label,
                           bool local_origin);
std::string refusal_text(std::string_view command);

}  // namespace qd
