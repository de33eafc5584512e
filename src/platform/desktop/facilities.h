// The shell's own facilities, the "plugin:" calls of the page that the access
// check routed here: event listening ("plugin:event|listen", "|unlisten"), the
// current pairing link ("plugin:deep-link|get_current"), the open dialog
// ("plugin:dialog|open") and the application information ("plugin:app|name",
// "|version", "|identifier", "|shell_version"). Called by DesktopApp's router
// on the event-loop thread.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop/invocation.h"
#include "platform/desktop/shell_types.h"

namespace qd {

class WebWindow;

// What the facilities see of the application.
struct FacilityState {
  const ShellSettings& settings;
  bool dialogs;     // the dialog facility is enabled
  bool deep_links;  // the pairing-link facility is enabled
  const std::optional<std::string>& current_link;
};

// Answers `call` and returns true, or returns false (without answering) when
// no enabled facility has this command.
bool run_facility(WebWindow& window, Invocation& call, const FacilityState& state);

}  // namespace qd
