// The window-event handler: a close request of any window (its close button,
// the window manager's close command) only hides the window, so that the page
// and the program go on. Every other window event is ignored. Event-loop
// thread only.
#pragma once

#include "platform/desktop/desktop_app.h"

namespace qd {

void handle_close_request(AppWindow& window, WindowEvent& event);

}  // namespace qd
