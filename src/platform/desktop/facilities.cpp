/*
 * Answers the shell's own "plugin:" commands. run_facility matches the whole command text and
 * hands the call to a helper that reads its JSON body and resolves or rejects the Reply.
 * Subscriptions go to the window's EventHub, the dialog goes to file_dialog, and the link and
 * application information come from FacilityState. Dialog and link commands answer only while
 * enabled; otherwise they fall through to false, and the router rejects them as not found.
 */
#include "platform/desktop/facilities.h"

#include <webkit2/webkit2.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "platform/desktop/file_dialog.h"
#include "platform/desktop/web_window.h"
#include "platform/json_writer.h"

namespace qd {

namespace {

// The call's event name and its unsigned number under `key`, or none once
// the call has been rejected naming the argument that is wrong.
std::optional<std::pair<std::string, std::uint64_t>> event_and_number(Invocation& call,
                                                                      const char* key,
                                                                      std::string_view expected) {
  const nlohmann::json* event = json_member(call.body.json, "event");
  const nlohmann::json* number = json_member(call.body.json, key);
  // The event is checked first, so when both members are wrong the error names only "event".
  if (!event || !event->is_string()) {
    call.reply.reject_text(invalid_argument_text(call.command, "event", "expected a string"));
    return std::nullopt;
  }
  // is_number_unsigned fails for negative and fractional numbers, e.g. -1 or 1.5.
  if (!number || !number->is_number_unsigned()) {
    call.reply.reject_text(invalid_argument_text(call.command, key, expected));
    return std::nullopt;
  }
  return std::pair{event->get<std::string>(), number->get<std::uint64_t>()};
}

void listen(WebWindow& window, Invocation& call) {
  if (auto taken = event_and_number(call, "handler", "expected a callback number")) {
    std::uint64_t id = window.events().listen(taken->first, taken->second);
    // The event id is answered as bare JSON number text, e.g. "1".
    call.reply.resolve(std::to_string(id));
  }
}

void unlisten(WebWindow& window, Invocation& call) {
  if (auto taken = event_and_number(call, "eventId", "expected an event id")) {
    // Resolves null whether or not a subscription matched.
    window.events().unlisten(taken->first, taken->second);
    call.reply.resolve("null");
  }
}

void current_link(Invocation& call, const std::optional<std::string>& link) {
  if (!link) {
    call.reply.resolve("null");
    return;
  }
  std::string out;
  JsonWriter(out).begin_array().string(*link).end_array();
  call.reply.resolve(out);
}

// The answer of an application-information command ("plugin:app|<command>"),
// or none for the facility's other commands, which the shell does not build.
std::optional<std::string> app_information(std::string_view command,
                                           const ShellSettings& settings) {
  // `command` is the text after "plugin:app|", e.g. "version" for "plugin:app|version".
  if (command == "name") return settings.package_name;
  if (command == "version") return settings.package_version;
  if (command == "identifier") return settings.identifier;
  if (command == "shell_version") {
    // The WebKit library version found at run time, e.g. "2.44.1".
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  return std::nullopt;
}

}  // namespace

bool run_facility(WebWindow& window, Invocation& call, const FacilityState& state) {
  const std::string& key = call.command;
  if (key == "plugin:event|listen") {
    listen(window, call);
    return true;
  }
  if (key == "plugin:event|unlisten") {
    unlisten(window, call);
    return true;
  }
  if (key == "plugin:deep-link|get_current" && state.deep_links) {
    current_link(call, state.current_link);
    return true;
  }
  if (key == "plugin:dialog|open" && state.dialogs) {
    open_file_dialog(window.gtk_window(), file_dialog_options(call.body.json), call.reply);
    return true;
  }
  constexpr std::string_view kAppFacility = "plugin:app|";
  if (key.starts_with(kAppFacility)) {
    std::optional<std::string> answer =
        app_information(std::string_view(key).substr(kAppFacility.size()), state.settings);
    // An unknown application command is left unanswered for the router to reject.
    if (!answer) return false;
    // Every application answer goes out as a JSON string.
    call.reply.resolve(json_string(*answer));
    return true;
  }
  return false;
}

}  // namespace qd
