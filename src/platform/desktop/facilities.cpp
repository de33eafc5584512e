#include "platform/desktop/facilities.h"

#include <webkit2/webkit2.h>

#include "platform/desktop/file_dialog.h"
#include "platform/desktop/web_window.h"
#include "platform/json_writer.h"

namespace qd {

namespace {

void listen(WebWindow& window, Invocation& call) {
  const nlohmann::json* event = json_member(call.body.json, "event");
  const nlohmann::json* handler = json_member(call.body.json, "handler");
  if (!event || !event->is_string()) {
    call.reply.reject_text(invalid_argument_text(call.command, "event", "expected a string"));
  } else if (!handler || !handler->is_number_unsigned()) {
    call.reply.reject_text(
        invalid_argument_text(call.command, "handler", "expected a callback number"));
  } else {
    std::uint64_t id =
        window.events().listen(event->get<std::string>(), handler->get<std::uint64_t>());
    call.reply.resolve(std::to_string(id));
  }
}

void unlisten(WebWindow& window, Invocation& call) {
  const nlohmann::json* event = json_member(call.body.json, "event");
  const nlohmann::json* event_id = json_member(call.body.json, "eventId");
  if (!event || !event->is_string()) {
    call.reply.reject_text(invalid_argument_text(call.command, "event", "expected a string"));
  } else if (!event_id || !event_id->is_number_unsigned()) {
    call.reply.reject_text(invalid_argument_text(call.command, "eventId", "expected an event id"));
  } else {
    window.events().unlisten(event->get<std::string>(), event_id->get<std::uint64_t>());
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
  if (command == "name") return settings.package_name;
  if (command == "version") return settings.package_version;
  if (command == "identifier") return settings.identifier;
  if (command == "shell_version") {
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
    if (!answer) return false;
    call.reply.resolve(json_string(*answer));
    return true;
  }
  return false;
}

}  // namespace qd
