// The access rules of the page's commands and the decision for each call.
//
// The rules are resolved from config/capabilities/ against the stock permission
// catalogue (config/permissions/) when the program is built; the resulting
// table is compiled in and never changes, so access_authority() may be read
// from any thread without a lock. The web-view shell asks decide_call() for
// every call of the page, on its event-loop thread, before running it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd {

struct AccessRule {
  bool local = true;                         // origin: local, or remote with remote_url_pattern
  std::string remote_url_pattern;            // used only when !local
  std::vector<std::string> window_patterns;  // shell-style wildcards
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope_ref;
  bool operator==(const AccessRule&) const = default;
};

struct AccessAuthority {
  // Command key ("plugin:<facility>|<command>") to its rules, in byte order.
  std::map<std::string, std::vector<AccessRule>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessRule>, std::less<>> denied;
  std::map<std::uint64_t, std::vector<std::string>> command_scopes;
  std::map<std::string, std::vector<std::string>, std::less<>> global_scopes;
  bool checks_app_commands = false;
};

enum class AccessDecision { kDispatch, kFacility, kRefused };

// The compiled-in table, built on first use.
const AccessAuthority& access_authority();

// The rules of `authority` that allow the call, empty when none does. A remote
// call (local_origin false) carries page_url for remote rules' URL patterns.
std::vector<const AccessRule*> matching_rules(const AccessAuthority& authority,
                                              std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label, bool local_origin,
                                              std::string_view page_url = {});

// kDispatch: an application command (no "plugin:" prefix) for dispatch_command;
// kFacility: a facility command that a rule allows; kRefused otherwise.
AccessDecision decide_call(const AccessAuthority& authority, std::string_view command,
                           std::string_view window_label, std::string_view webview_label,
                           bool local_origin);

// The rejection text for a refused call; it names the command key.
std::string refusal_text(std::string_view command);

// Shell-style wildcard match (fnmatch without escapes): '*' any run, '?' one
// character, '[...]' a class ('!' or '^' negates, 'a-c' a range); a '[' with no
// closing ']' is itself.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace qd
