/*
 * Pins the shipped access table and the call decisions built on it. granted_keys rebuilds the
 * expected "plugin:facility|command" keys from kGranted so the table can be compared as a set.
 * Further tests build small AccessAuthority values by hand to show that a denial wins and how
 * remote and webview rules select. The last tests cover the wildcard matcher and the refusal text.
 * decide_call and matching_rules take the authority, the command key, the window label, the
 * webview label, whether the page is local, and for remote pages a URL.
 */
#include "shell/access.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qd {
namespace {

// The grant of the page, facility by facility, written out independently of
// config/ so that a change of the catalogue or the capability shows here.
const std::vector<std::pair<std::string, std::vector<std::string>>> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "shell_version", "version"}},
    {"deep-link", {"get_current"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// A set, so comparing it with the table's keys ignores order and would expose a key listed twice
// in the table.
std::set<std::string> granted_keys() {
  std::set<std::string> keys;
  for (const auto& [facility, commands] : kGranted) {
    for (const auto& command : commands) keys.insert("plugin:" + facility + "|" + command);
  }
  return keys;
}

// The 11 facilities grant 94 commands; event's 4 commands each carry a second rule, so the table
// holds 94 + 4 = 98 rules.
TEST(AccessAuthority, TableHoldsExactlyTheGrantWithDoubledEventRules) {
  const AccessAuthority& a = access_authority();
  std::set<std::string> keys;
  std::size_t rules = 0;
  // Judged by its fields, a local rule with no URL pattern, the window pattern "main", no webview
  // patterns and an empty optional last field; every rule in the table must equal it.
  const AccessRule expected{true, "", {"main"}, {}, std::nullopt};
  for (const auto& [key, list] : a.allowed) {
    keys.insert(key);
    rules += list.size();
    // rfind with position 0 is a starts-with test: only keys whose text begins "plugin:event|" may
    // hold two rules.
    EXPECT_EQ(list.size(), key.rfind("plugin:event|", 0) == 0 ? 2u : 1u) << key;
    for (const AccessRule& rule : list) EXPECT_EQ(rule, expected) << key;
  }
  EXPECT_EQ(keys, granted_keys());
  EXPECT_EQ(keys.size(), 94u);
  EXPECT_EQ(rules, 98u);
  // The table has no denials or scopes and does not check application commands, which is why bare
  // command names dispatch without any rule in the cases below.
  EXPECT_TRUE(a.denied.empty());
  EXPECT_TRUE(a.command_scopes.empty());
  EXPECT_TRUE(a.global_scopes.empty());
  EXPECT_FALSE(a.checks_app_commands);
}

// Window and webview are both "main" and the page is local, the only setting the shipped rules
// cover.
TEST(AccessDecision, EveryGrantedKeyGoesToItsFacilityFromTheMainWindow) {
  for (const std::string& key : granted_keys()) {
    EXPECT_EQ(decide_call(access_authority(), key, "main", "main", true), AccessDecision::kFacility)
        << key;
  }
}

// Two matching rules are not treated as a conflict; they give the same single facility decision as
// one rule would.
TEST(AccessDecision, DoubledRulesAllowTheCallOnce) {
  const auto rules =
      matching_rules(access_authority(), "plugin:event|listen", "main", "main", true);
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(decide_call(access_authority(), "plugin:event|listen", "main", "main", true),
            AccessDecision::kFacility);
}

// One row of the decision table; the webview label is fixed at "main" in the loop below, so only
// the window label varies.
struct Case {
  const char* command;
  const char* window;
  bool local;
  AccessDecision expected;
};

// Refusals come from exact byte comparison, from commands outside the grant, from window labels
// other than "main", and from any remote page; bare names from a local page go to dispatch.
TEST(AccessDecision, RefusedAndDispatchedCalls) {
  const Case cases[] = {
      // Letter case and white space: keys compare byte for byte.
      {"plugin:Dialog|open", "main", true, AccessDecision::kRefused},
      {"plugin:dialog|Open", "main", true, AccessDecision::kRefused},
      {"plugin:dialog|open ", "main", true, AccessDecision::kRefused},
      {"plugin: dialog|open", "main", true, AccessDecision::kRefused},
      // Commands of granted facilities outside the grant.
      {"plugin:dialog|message", "main", true, AccessDecision::kRefused},
      {"plugin:dialog|save", "main", true, AccessDecision::kRefused},
      {"plugin:deep-link|register", "main", true, AccessDecision::kRefused},
      {"plugin:deep-link|is_registered", "main", true, AccessDecision::kRefused},
      {"plugin:deep-link|unregister", "main", true, AccessDecision::kRefused},
      {"plugin:window|show", "main", true, AccessDecision::kRefused},
      {"plugin:window|set_size", "main", true, AccessDecision::kRefused},
      {"plugin:window|start_dragging", "main", true, AccessDecision::kRefused},
      {"plugin:fs|read_file", "main", true, AccessDecision::kRefused},
      {"plugin:", "main", true, AccessDecision::kRefused},
      // Another window label, even one that starts or ends like "main".
      {"plugin:dialog|open", "settings", true, AccessDecision::kRefused},
      {"plugin:dialog|open", "main2", true, AccessDecision::kRefused},
      {"plugin:dialog|open", "Main", true, AccessDecision::kRefused},
      {"plugin:dialog|open", "", true, AccessDecision::kRefused},
      // A remote page gets nothing, neither facility nor application commands.
      {"plugin:dialog|open", "main", false, AccessDecision::kRefused},
      {"plugin:event|listen", "main", false, AccessDecision::kRefused},
      {"divediziz_status", "main", false, AccessDecision::kRefused},
      {"claim_pairing", "main", false, AccessDecision::kRefused},
      // The application's own commands need no rule from the embedded page;
      // an unknown bare name also goes to dispatch, which answers not-found.
      {"divediziz_status", "main", true, AccessDecision::kDispatch},
      {"set_log_path", "main", true, AccessDecision::kDispatch},
      {"claim_pairing", "main", true, AccessDecision::kDispatch},
      {"no_such_command", "main", true, AccessDecision::kDispatch},
  };
  // The fourth argument is the webview label, held at "main" so that the window label alone
  // decides the label cases.
  for (const Case& c : cases) {
    EXPECT_EQ(decide_call(access_authority(), c.command, c.window, "main", c.local), c.expected)
        << c.command << " window=" << c.window << " local=" << c.local;
  }
}

// The same rule sits in both lists; the call is still refused, so denied is consulted as an
// override, not weighed against allowed.
TEST(AccessDecision, ExplicitDenialWinsOverAnAllowingRule) {
  AccessAuthority a;
  const AccessRule main_rule{true, "", {"main"}, {}, std::nullopt};
  a.allowed["plugin:window|title"] = {main_rule};
  a.denied["plugin:window|title"] = {main_rule};
  EXPECT_EQ(decide_call(a, "plugin:window|title", "main", "main", true), AccessDecision::kRefused);
}

// The remote rule lists no window pattern, so the window "other" does not matter. It matches only
// when the webview label fits "side*" and the URL fits its pattern, and a local call never matches
// it.
TEST(AccessDecision, RemoteRuleNeedsItsUrlPatternAndWebviewPatternsAlsoSelect) {
  AccessAuthority a;
  a.allowed["plugin:app|name"] = {
      AccessRule{false, "https://*.example.test/*", {}, {"side*"}, std::nullopt}};
  EXPECT_EQ(
      matching_rules(a, "plugin:app|name", "other", "sidebar", false, "https://a.example.test/x")
          .size(),
      1u);
  EXPECT_TRUE(matching_rules(a, "plugin:app|name", "other", "sidebar", false, "https://evil.test/x")
                  .empty());
  EXPECT_TRUE(matching_rules(a, "plugin:app|name", "other", "sidebar", true).empty());
  EXPECT_TRUE(
      matching_rules(a, "plugin:app|name", "other", "main", false, "https://a.example.test/x")
          .empty());
}

// Matching is anchored to the whole text. '*' takes any run including the empty one and '?'
// exactly one byte. Brackets take a set or a range, with '!' or '^' negating, and a lone '[' is
// literal. Backslash is an ordinary byte, so "a\\*" matches "a\\x".
TEST(Wildcard, Patterns) {
  const struct {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"main", "main", true},    {"main", "mai", false},
      {"main", "mainx", false},  {"*", "", true},
      {"m*n", "main", true},     {"m*n", "mainx", false},
      {"m?in", "main", true},    {"m?in", "min", false},
      {"[mn]ain", "nain", true}, {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},    {"*a*b", "xaxxb", true},
      {"*a*b", "xaxxbc", false}, {"[", "[", true},
      {"[^m]ain", "nain", true}, {"https://*", "https://a/.b", true},  // '/' and '.' are plain
      {"a\\*", "a\\x", true},                                          // no escapes
  };
  for (const auto& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Only two fragments are checked, so the rest of the wording may change freely.
TEST(Refusal, TextNamesTheKey) {
  const std::string text = refusal_text("plugin:window|show");
  EXPECT_NE(text.find("plugin:window|show"), std::string::npos);
  EXPECT_NE(text.find("not allowed"), std::string::npos);
}

}  // namespace
}  // namespace qd
