// The notification-area icon and its two handlers.
//
// build_tray is the application's set-up hook: once the window "main" exists
// it puts the icon "quorin-companion" with the menu "Show Quorin Divediziz" /
// "Quit" into the notification area; the shell's state store keeps the icon
// until the application ends. handle_tray_menu and handle_tray_click are the
// icon's handlers: they show the window "main" or end the program. All three
// run on the event-loop thread and never touch the engine's state.
#pragma once

#include <string>

#include "platform/desktop/desktop_app.h"
#include "platform/desktop/status_notifier.h"
#include "platform/result.h"

namespace qd {

inline constexpr char kTrayId[] = "quorin-companion";
inline constexpr char kShowEntry[] = "show";
inline constexpr char kQuitEntry[] = "quit";

// Builds the icon on the application's session bus. Without a session bus the
// program runs without an icon (nothing is reported). Stops the program with
// "application icon" when the configuration has no default window icon.
Status build_tray(DesktopApp& app);

// "show" shows the window "main"; "quit" ends the program with status 0; any
// other id, letter case included, does nothing.
void handle_tray_menu(DesktopApp& app, const std::string& id);

// A left click shows the window "main"; every other event does nothing.
void handle_tray_click(DesktopApp& app, const TrayClick& click);

}  // namespace qd
