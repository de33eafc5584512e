// The pieces with which `main` assembles the application: the shell settings
// made from the compiled-in configuration and the names the page uses, the
// access check over the access rules, and the configuration thread with its
// 8 MiB stack.
#pragma once

#include <functional>

#include "platform/desktop/desktop_app.h"
#include "platform/result.h"
#include "shell/config.h"

namespace qd {

// The D-Bus interface on which a later launch hands over to the running copy.
inline constexpr char kHandOverInterface[] = "com.velkan.quorin.Shell";

// The page scheme, bridge object, events, script world, message handler and
// relay that the page (ui/) and the shell agree on.
PageBridgeSettings page_bridge_settings();

// The window, page files, default icon and pairing-link schemes of `config`,
// with page_bridge_settings() and the interface of the single-instance
// hand-over.
ShellSettings shell_settings(const AppConfig& config);

// The access rules' decision in the shell's terms.
CallRoute route_call(std::string_view command, std::string_view window_label,
                     std::string_view webview_label, bool local_origin);

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;

// Runs `build` on a thread of its own with an 8 MiB stack and waits for it.
// False when the thread cannot be started.
bool run_on_config_thread(const std::function<void()>& build);

}  // namespace qd
