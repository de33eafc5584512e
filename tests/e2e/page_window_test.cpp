// The page as the program shows it: the real DesktopApp with the compiled-in
// configuration and embedded files, the engine and the real command dispatch,
// for a fresh user. The test reads the page's texts through WebKit's script
// evaluation. It also prints the time from the start to the page's first
// status query, which the page makes once it has loaded.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "engine/start.h"
#include "platform/desktop/desktop_app.h"
#include "shell/access.h"
#include "shell/assembly.h"
#include "shell/command_thread.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/window_events.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!done()) std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The text of the element with `id`, or "<error: ...>".
std::string element_text(WebKitWebView* view, const std::string& id) {
  struct State {
    bool done = false;
    std::string text;
  } state;
  const std::string body =
      "const e = document.getElementById('" + id + "'); return e ? e.textContent : '<none>';";
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error != nullptr) {
          state->text = std::string("<error: ") + error->message + ">";
          g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          state->text = text;
          g_free(text);
          g_object_unref(value);
        }
        state->done = true;
      },
      &state);
  EXPECT_TRUE(pump_until([&] { return state.done; }, 60s)) << body;
  return state.text;
}

TEST(PageInTheWindow, FreshUserSeesNeedsFileAndNotPaired) {
  testing::TempHome home(/*keep_bus=*/true);
  home.set_env("NO_AT_BRIDGE", "1");
  const auto started = Clock::now();
  StateHandle state = start_pairing_service();

  DesktopApp app;
  app.enable_single_instance(
      [](DesktopApp&, const std::vector<std::string>&, const std::string&) {});
  app.enable_dialogs();
  app.enable_deep_links();
  app.store().manage(state);
  auto commands = std::make_shared<CommandThread>(
      [&app](CommandThread::Answer answer) { app.post(std::move(answer)); });
  std::optional<double> first_status;
  app.set_command_dispatcher([&](Invocation& call) {
    if (call.command == "divediziz_status" && !first_status)
      first_status = std::chrono::duration<double>(Clock::now() - started).count();
    return dispatch_command(call, *commands);
  });
  app.set_window_event_handler(handle_close_request);
  app.set_access_check(route_call, refusal_text);
  app.set_setup_hook([&](DesktopApp& a) -> Status {
    AppWindow* window = a.window("main");
    EXPECT_NE(window, nullptr);
    if (window != nullptr) {
      WebKitWebView* view = window->web_view();
      EXPECT_TRUE(pump_until([&] { return first_status.has_value(); }))
          << "the page never asked for the status";
      // The first answer reaches the screen shortly after the query.
      EXPECT_TRUE(pump_until([&] { return element_text(view, "file-state") != "Checking"; }, 60s));
      EXPECT_EQ(element_text(view, "file-state"), "NEEDS FILE");
      EXPECT_EQ(element_text(view, "quorin-state"), "NOT PAIRED");
      EXPECT_EQ(element_text(view, "log-path"), "No log file selected");
      EXPECT_EQ(element_text(view, "pairing-status"), "Not paired to a Quorin account");
      EXPECT_STREQ(webkit_web_view_get_uri(view), "quorin-app://localhost/index.html");
      EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Quorin Divediziz");
      if (first_status)
        std::printf("start to the page's first status query: %.2f s\n", *first_status);
    }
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

}  // namespace
}  // namespace qd
