// The page as the program shows it: the real DesktopApp with the compiled-in
// configuration and embedded files, the access rules, the engine and the real
// command dispatch, for a fresh user. The tests read the page's texts and make
// its calls through WebKit's script evaluation. The first also prints the time
// from the start to the page's first status query, which the page makes once
// it has loaded. Others end the web process and see the page come back, and
// show the page under a dark desktop theme.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/start.h"
#include "platform/desktop/desktop_app.h"
#include "platform/desktop/toolkit_environment.h"
#include "process_tree.h"
#include "shell/access.h"
#include "shell/assembly.h"
#include "shell/command_thread.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/window_events.h"
#include "support/page_eval.h"
#include "support/temp_home.h"

namespace qd {
namespace {

// The toolkit's switches, set as `main` sets them: before any thread starts.
[[maybe_unused]] const bool kToolkitEnvironment = (prepare_toolkit_environment(), true);

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::page_eval;
using test::pump_until;

// The text of the element with `id`, "<none>" without one.
std::string element_text(WebKitWebView* view, const std::string& id) {
  const nlohmann::json text = page_eval(view, "const e = document.getElementById('" + id +
                                                  "'); return e ? e.textContent : '<none>';");
  return text.is_string() ? text.get<std::string>() : text.dump();
}

// Assembles the application as `main` does, with the engine for a fresh user,
// and runs `body` once the window exists; the application then exits with 0.
// `observe` sees each of the page's commands before it is dispatched.
void run_program(const std::function<void(AppWindow&)>& body,
                 const std::function<void(const Invocation&)>& observe = nullptr) {
  testing::TempHome home(/*keep_bus=*/true);
  home.set_env("NO_AT_BRIDGE", "1");
  Engine engine = start_pairing_service();
  const StateHandle& state = engine.state();

  DesktopApp app;
  app.enable_single_instance(
      [](DesktopApp&, const std::vector<std::string>&, const std::string&) {});
  app.enable_dialogs();
  app.enable_deep_links();
  app.store().manage(state);
  auto commands = std::make_shared<CommandThread>(
      [&app](CommandThread::Answer answer) { app.post(std::move(answer)); });
  app.set_command_dispatcher([&](Invocation& call) {
    if (observe) observe(call);
    return dispatch_command(call, *commands);
  });
  app.set_window_event_handler(handle_close_request);
  app.set_access_check(route_call, refusal_text);
  app.set_setup_hook([&](DesktopApp& a) -> Status {
    AppWindow* window = a.window("main");
    EXPECT_NE(window, nullptr);
    if (window != nullptr) body(*window);
    a.exit(0);
    return {};
  });

  Result<AppConfig> config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  char name[] = "quorin-divediziz";
  char* argv[] = {name, nullptr};
  Result<int> status = app.run(1, argv, shell_settings(*config));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0);
}

TEST(PageInTheWindow, FreshUserSeesNeedsFileAndNotPaired) {
  const auto started = Clock::now();
  std::optional<double> first_status;
  run_program(
      [&](AppWindow& window) {
        WebKitWebView* view = window.web_view();
        EXPECT_TRUE(pump_until([&] { return first_status.has_value(); }))
            << "the page never asked for the status";
        // The first answer reaches the screen shortly after the query.
        EXPECT_TRUE(
            pump_until([&] { return element_text(view, "file-state") != "Checking"; }, 60s));
        EXPECT_EQ(element_text(view, "file-state"), "NEEDS FILE");
        EXPECT_EQ(element_text(view, "quorin-state"), "NOT PAIRED");
        EXPECT_EQ(element_text(view, "log-path"), "No log file selected");
        EXPECT_EQ(element_text(view, "pairing-status"), "Not paired to a Quorin account");
        EXPECT_STREQ(webkit_web_view_get_uri(view), "quorin-app://localhost/index.html");
        EXPECT_STREQ(gtk_window_get_title(window.gtk_window()), "Quorin Divediziz");
        if (first_status)
          std::printf("start to the page's first status query: %.2f s\n", *first_status);
      },
      [&](const Invocation& call) {
        if (call.command == "divediziz_status" && !first_status)
          first_status = std::chrono::duration<double>(Clock::now() - started).count();
      });
}

// The application-information commands answer from the compiled-in
// configuration and the web view's own version; the facility's other allowed
// commands are not built, and its commands outside the rules are refused.
TEST(PageInTheWindow, ApplicationInformationCommandsAnswerTheCompiledInIdentity) {
  Result<AppConfig> config = build_app_config();
  ASSERT_TRUE(config) << config.error();
  const std::string webkit = std::to_string(webkit_get_major_version()) + "." +
                             std::to_string(webkit_get_minor_version()) + "." +
                             std::to_string(webkit_get_micro_version());
  run_program([&](AppWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(pump_until(
        [&] { return page_eval(view, "return typeof window.__QUORIN_BRIDGE__;") == "object"; }));
    const nlohmann::json answers = page_eval(view, R"(
      const bridge = window.__QUORIN_BRIDGE__;
      const settle = (p) => p.then((v) => ['ok', v], (e) => ['error', e]);
      const out = [];
      for (const command of ['name', 'version', 'identifier', 'shell_version', 'bundle_type',
                             'app_show'])
        out.push(await settle(bridge.invoke('plugin:app|' + command, {})));
      return out;)");
    const auto answer = [](const char* kind, const std::string& value) {
      return nlohmann::json::array({kind, value});
    };
    const nlohmann::json expected = nlohmann::json::array({
        answer("ok", "Quorin Divediziz"),
        answer("ok", "0.1.0"),
        answer("ok", config->identifier),
        answer("ok", webkit),
        answer("error", "Command plugin:app|bundle_type not found"),
        answer("error", refusal_text("plugin:app|app_show")),
    });
    EXPECT_EQ(answers, expected);
  });
}

// The page's colours under a light and a dark GTK theme: the page follows the
// desktop's colour scheme with the colours of its style sheet.
TEST(PageInTheWindow, ThePageFollowsTheDesktopsColourScheme) {
  run_program([&](AppWindow& window) {
    WebKitWebView* view = window.web_view();
    ASSERT_TRUE(pump_until([&] { return element_text(view, "file-state") != "<none>"; }));
    struct Case {
      const char* theme;
      bool dark;
      const char* text;  // the page's text and background colours
      const char* background;
    };
    const Case cases[] = {
        {"Adwaita-dark", true, "rgb(237, 240, 237)", "rgb(17, 21, 22)"},
        {"Adwaita", false, "rgb(21, 33, 36)", "rgb(237, 240, 235)"},
        {"Adwaita-dark", true, "rgb(237, 240, 237)", "rgb(17, 21, 22)"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.theme);
      g_object_set(gtk_settings_get_default(), "gtk-theme-name", c.theme, nullptr);
      const auto colours = [&] {
        return page_eval(view, R"(
          const style = getComputedStyle(document.documentElement);
          return [matchMedia('(prefers-color-scheme: dark)').matches, style.color,
                  style.backgroundColor];)");
      };
      const nlohmann::json expected = nlohmann::json::array({c.dark, c.text, c.background});
      EXPECT_TRUE(pump_until([&] { return colours() == expected; }, 20s)) << colours().dump();
    }
  });
}

// The web process ends (killed, as the system's out-of-memory killer or a
// crash would end it) while the window is shown and while it is hidden: each
// time the page comes back and answers the status again.
TEST(PageInTheWindow, ThePageComesBackWhenItsWebProcessEnds) {
  int status_queries = 0;
  run_program(
      [&](AppWindow& window) {
        WebKitWebView* view = window.web_view();
        ASSERT_TRUE(pump_until([&] { return element_text(view, "file-state") == "NEEDS FILE"; }));
        for (const bool shown : {true, false}) {
          SCOPED_TRACE(shown ? "shown" : "hidden");
          if (!shown) {
            ASSERT_TRUE(window.hide());
          }
          const std::optional<pid_t> before = test::web_process_of(::getpid());
          ASSERT_TRUE(before) << "no web process";
          ASSERT_EQ(::kill(*before, SIGKILL), 0);
          std::optional<pid_t> after;
          ASSERT_TRUE(pump_until([&] {
            after = test::web_process_of(::getpid());
            return after && *after != *before;
          })) << "no new web process";
          const int queries_before = status_queries;
          EXPECT_TRUE(pump_until([&] { return status_queries > queries_before; }))
              << "the page did not ask for the status again";
          EXPECT_TRUE(
              pump_until([&] { return element_text(view, "file-state") == "NEEDS FILE"; }, 60s))
              << element_text(view, "file-state");
          EXPECT_STREQ(webkit_web_view_get_uri(view), "quorin-app://localhost/index.html");
        }
      },
      [&](const Invocation& call) {
        if (call.command == "divediziz_status") ++status_queries;
      });
}

}  // namespace
}  // namespace qd
