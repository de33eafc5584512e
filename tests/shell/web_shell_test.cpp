// GUI-free pieces of the web-view shell: the page origin and navigation rule,
// the event subscriptions, the reply that answers once, the open dialog's
// options and the bound on reloading the page after its web process ended.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/desktop/event_hub.h"
#include "platform/desktop/file_dialog.h"
#include "platform/desktop/invocation.h"
#include "platform/desktop/page_origin.h"
#include "platform/desktop/reload_budget.h"

namespace qd {
namespace {

// Only the exact origin counts as local: a longer host, a port, user info, another host or another
// scheme all fail. The path, query and fragment do not matter.
TEST(PageOriginTest, OnlyTheShellsOwnOriginIsLocal) {
  struct Case {
    const char* uri;
    bool local;
    bool navigable;
  };
  // Navigation adds only the about: pages to the local origin; data:, file: and http: are refused.
  const Case cases[] = {
      {"quorin-app://localhost/index.html", true, true},
      {"quorin-app://localhost", true, true},
      {"quorin-app://localhost?x#y", true, true},
      {"quorin-app://localhost.evil/index.html", false, false},
      {"quorin-app://localhost:8080/index.html", false, false},
      {"quorin-app://localhost@evil/index.html", false, false},
      {"quorin-app://other/index.html", false, false},
      {"http://localhost/index.html", false, false},
      {"http://127.0.0.1:5173/", false, false},
      {"about:blank", false, true},
      {"about:srcdoc", false, true},
      {"data:text/html,<p>x</p>", false, false},
      {"file:///etc/passwd", false, false},
  };
  const std::string origin = page_origin("quorin-app");
  // The origin is the scheme plus host localhost, with no trailing slash.
  EXPECT_EQ(origin, "quorin-app://localhost");
  for (const auto& c : cases) {
    EXPECT_EQ(is_page_origin(c.uri, origin), c.local) << c.uri;
    EXPECT_EQ(navigation_allowed(c.uri, origin), c.navigable) << c.uri;
  }
}

TEST(EventHubTest, EventsReachEverySubscriberOfTheirNameUntilUnlistened) {
  // Subscription ids start at 1 and count across all event names.
  EventHub hub;
  auto first = hub.listen("deep-link://new-url", 7);
  auto second = hub.listen("deep-link://new-url", 9);
  // The returned id 3 is unused here, but it still takes its place in the count.
  hub.listen("other", 11);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);

  // One delivery per subscriber of the name, in the order they listened. Each pairs the
  // subscriber's callback with a JSON object holding the event name, the subscription id and the
  // payload as given.
  auto deliveries = hub.deliveries("deep-link://new-url", R"(["quorin-companion://pair"])");
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].callback, 7u);
  EXPECT_EQ(deliveries[0].value_json,
            R"({"event":"deep-link://new-url","id":1,"payload":["quorin-companion://pair"]})");
  EXPECT_EQ(deliveries[1].callback, 9u);

  EXPECT_FALSE(hub.unlisten("other", first));  // the name must match too
  EXPECT_TRUE(hub.unlisten("deep-link://new-url", first));
  // After `first` is removed, only `second` (callback 9) is left.
  EXPECT_EQ(hub.deliveries("deep-link://new-url", "null").size(), 1u);
  hub.clear();
  // clear drops every subscription, including "other" with id 3.
  EXPECT_TRUE(hub.deliveries("other", "null").empty());
  // After ids 1, 2 and 3, the next one is 4, even after clear.
  EXPECT_EQ(hub.listen("x", 1), 4u);  // ids are never reused
}

TEST(FileDialogOptionsTest, ReadsWhatIsWellTypedAndKeepsDefaultsForTheRest) {
  // When "options" is not an object, every field keeps its default.
  FileDialogOptions none = file_dialog_options(nlohmann::json::parse(R"({"options": 3})"));
  EXPECT_FALSE(none.multiple);
  EXPECT_FALSE(none.directory);
  EXPECT_EQ(none.title, "Open File");
  EXPECT_FALSE(none.default_path);
  EXPECT_TRUE(none.filters.empty());

  // Each field of the wrong type is ignored: directory "yes" leaves false and title 5 leaves the
  // default. In filters, the string "x" is dropped and the object whose extensions is a string is
  // kept with no name and no patterns. The extension 4 is dropped, "txt" becomes "*.txt" and "*"
  // stays as is.
  FileDialogOptions files = file_dialog_options(nlohmann::json::parse(R"({"options": {
      "multiple": true, "directory": "yes", "title": 5, "defaultPath": "/logs/Client.txt",
      "filters": [{"name": "Logs", "extensions": ["txt", 4, "*"]}, "x", {"extensions": "txt"}]}})"));
  EXPECT_TRUE(files.multiple);
  EXPECT_FALSE(files.directory);
  EXPECT_EQ(files.title, "Open File");
  EXPECT_EQ(files.default_path, "/logs/Client.txt");
  ASSERT_EQ(files.filters.size(), 2u);
  EXPECT_EQ(files.filters[0].name, "Logs");
  EXPECT_EQ(files.filters[0].patterns, (std::vector<std::string>{"*.txt", "*"}));
  EXPECT_FALSE(files.filters[1].name);
  EXPECT_TRUE(files.filters[1].patterns.empty());

  // A folder dialog takes no filters.
  FileDialogOptions folder = file_dialog_options(nlohmann::json::parse(
      R"({"options": {"directory": true, "filters": [{"extensions": ["txt"]}]}})"));
  // The default title follows the directory flag.
  EXPECT_EQ(folder.title, "Open Folder");
  EXPECT_TRUE(folder.filters.empty());
}

TEST(ReplyTest, AnswersOnceWhateverTheCopies) {
  std::vector<std::pair<bool, std::string>> answers;
  // Copies share one state, so only the first answer through any of them reaches the callback.
  Reply reply([&](bool ok, std::string json) { answers.emplace_back(ok, std::move(json)); });
  Reply copy = reply;
  copy.reject_text("Enter a \"valid\" address.");
  reply.resolve("null");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].first);
  // reject_text sends ok false and the text as a JSON string, so the quotes arrive escaped and
  // parse back unchanged.
  EXPECT_EQ(nlohmann::json::parse(answers[0].second), "Enter a \"valid\" address.");
}

// At most `count` reloads within any `span`: a process that ends at every
// load is given up on, one that ends now and then is always reloaded.
TEST(ReloadBudgetTest, AllowsCountReloadsWithinAnySpan) {
  // Times are counted in millionths of a second.
  constexpr std::int64_t kSecond = 1000 * 1000;
  struct Case {
    const char* name;
    std::vector<std::int64_t> at_seconds;
    std::vector<bool> allowed;
  };
  // Read together, the cases imply three reloads per 60 seconds, where a reload stops counting
  // once 60 seconds have passed. With reloads at 0, 1 and 2, the one at 59 is refused and the one
  // at 60 is allowed. In the sliding case, at 110 the reload at 50 has expired, leaving only 55,
  // so 110 is allowed.
  const Case cases[] = {
      {"ends at every load", {0, 1, 2, 3, 4}, {true, true, true, false, false}},
      {"a refusal does not count", {0, 1, 2, 3, 59, 60}, {true, true, true, false, false, true}},
      {"ends now and then",
       {0, 30, 59, 60, 90, 119, 120},
       {true, true, true, true, true, true, true}},
      {"the span slides", {0, 50, 55, 58, 110}, {true, true, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReloadBudget budget(kPageReloads);
    std::vector<bool> allowed;
    for (std::int64_t t : c.at_seconds)
      allowed.push_back(budget.allow(1000 * kSecond + t * kSecond));
    EXPECT_EQ(allowed, c.allowed);
  }
}

}  // namespace
}  // namespace qd
