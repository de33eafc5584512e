// Script in a web view's page, for the tests that drive a page in a real
// window: runs an async function in the page's own world and waits for its
// value, pumping the default main context meanwhile. Test thread only (the
// thread that owns the web view).
#pragma once

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "support/main_loop.h"

namespace qd::test {

// The value of `body`, run as the body of an async function in the page's own
// world, as JSON (null for undefined), or {"evalError": message} when it
// throws. Fails the test when no value comes within a minute.
inline nlohmann::json page_eval(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    nlohmann::json value;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          state->value = nlohmann::json{{"evalError", error->message}};
          g_error_free(error);
        } else {
          char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          state->value = text ? nlohmann::json::parse(text) : nlohmann::json();
          g_free(text);
          g_object_unref(value);
        }
        state->done = true;
      },
      &state);
  EXPECT_TRUE(pump_until([&] { return state.done; }, std::chrono::seconds(60))) << body;
  return state.value;
}

}  // namespace qd::test
