// Stand-in for the access rules (see tests/stand_in/README.md): the four
// facility commands of the page, for the window "main" and the embedded page.
#include "shell/access.h"

namespace qd {

const AccessAuthority& access_authority() {
  static const AccessAuthority authority;
  return authority;
}

AccessDecision decide_call(const AccessAuthority&, std::string_view command,
                           std::string_view window_label, std::string_view, bool local_origin) {
  if (!local_origin) return AccessDecision::kRefused;
  if (!command.starts_with("plugin:")) return AccessDecision::kDispatch;
  if (window_label != "main") return AccessDecision::kRefused;
  for (std::string_view key : {"plugin:dialog|open", "plugin:deep-link|get_current",
                               "plugin:event|listen", "plugin:event|unlisten"}) {
    if (command == key) return AccessDecision::kFacility;
  }
  return AccessDecision::kRefused;
}

std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed by the access rules";
}

}  // namespace qd
