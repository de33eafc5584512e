/*
 * Decides whether a page call may run by matching its command key against the compiled-in rule
 * tables: denials first, then allowances. A rule applies when its origin fits (local, or remote
 * with a page URL that matches its pattern) and at least one of its webview or window wildcards
 * matches the caller's label. access_authority() builds the table once, on first use.
 * decide_call() turns the match result into dispatch, facility or refusal.
 */
#include "shell/access.h"

#include <fnmatch.h>

#include "shell/access_table.h"

namespace qd {
namespace {

constexpr std::string_view kFacilityPrefix = "plugin:";

// Returns true at the first matching pattern. An empty list never matches, so a rule with neither
// webview nor window patterns never applies.
bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

// A local rule fits only local calls, and a remote rule only remote ones. decide_call passes no
// page URL, so remote rules are tested against the empty string there.
bool origin_matches(const AccessRule& rule, bool local_origin, std::string_view page_url) {
  if (rule.local) return local_origin;
  return !local_origin && wildcard_match(rule.remote_url_pattern, page_url);
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Labels and page addresses never hold a NUL byte; one would cut the C string.
  if (pattern.find('\0') != std::string_view::npos || text.find('\0') != std::string_view::npos) {
    return false;
  }
  // The std::string copies supply the terminating NUL. FNM_NOESCAPE makes a backslash an ordinary
  // character. Without FNM_PATHNAME, '*' also matches '/'.
  return ::fnmatch(std::string(pattern).c_str(), std::string(text).c_str(), FNM_NOESCAPE) == 0;
}

const AccessAuthority& access_authority() {
  // A function-local static is initialised exactly once, even with concurrent first callers.
  static const AccessAuthority authority = [] {
    AccessAuthority a;
    fill_access_authority(a);
    return a;
  }();
  return authority;
}

std::vector<const AccessRule*> matching_rules(const AccessAuthority& authority,
                                              std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label, bool local_origin,
                                              std::string_view page_url) {
  const auto select = [&](const auto& table) {
    std::vector<const AccessRule*> selected;
    // An exact key lookup; std::less<> lets the string_view be used without building a string.
    const auto found = table.find(command);
    if (found == table.end()) return selected;
    for (const AccessRule& rule : found->second) {
      if (origin_matches(rule, local_origin, page_url) &&
          (any_match(rule.webview_patterns, webview_label) ||
           any_match(rule.window_patterns, window_label))) {
        selected.push_back(&rule);
      }
    }
    return selected;
  };
  // An explicit denial that applies to the call wins over every allowing rule.
  if (!select(authority.denied).empty()) return {};
  // For example, a key with one matching allowing rule and one matching denying rule gives an
  // empty result.
  return select(authority.allowed);
}

AccessDecision decide_call(const AccessAuthority& authority, std::string_view command,
                           std::string_view window_label, std::string_view webview_label,
                           bool local_origin) {
  const bool allowed =
      !matching_rules(authority, command, window_label, webview_label, local_origin).empty();
  // substr clamps short keys, so "plug" simply compares unequal and counts as an application
  // command.
  if (command.substr(0, kFacilityPrefix.size()) != kFacilityPrefix) {
    // Local application commands skip the rules unless checks_app_commands is set; remote ones
    // always need an allowing rule.
    if (local_origin && !authority.checks_app_commands) return AccessDecision::kDispatch;
    return allowed ? AccessDecision::kDispatch : AccessDecision::kRefused;
  }
  // Facility commands always need an allowing rule, even from a local origin.
  return allowed ? AccessDecision::kFacility : AccessDecision::kRefused;
}

std::string refusal_text(std::string_view command) {
  return std::string(command) + " not allowed: the access rules do not allow this command";
}

}  // namespace qd
