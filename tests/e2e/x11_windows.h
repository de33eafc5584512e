// The program's windows seen from outside, over Xlib: found by title among the
// top-level windows, their map state and size, and the close request a window
// manager would send. Kept apart because the X headers' macros clash with the
// rest of the tests. The calls share one connection to $DISPLAY; test thread only.
#pragma once

#include <cstdint>
#include <vector>

namespace qd::e2e {

struct X11Window {
  unsigned long id = 0;
  bool mapped = false;  // viewable
  int width = 0;
  int height = 0;
  long pid = 0;  // _NET_WM_PID: the process that made it; 0 when not set
};

// The top-level windows whose title (_NET_WM_NAME, else WM_NAME) is `title`,
// mapped or not.
std::vector<X11Window> windows_titled(const char* title);

// Sends WM_DELETE_WINDOW as a WM_PROTOCOLS client message, as a window
// manager does when the player closes the window. False without a display.
bool send_close_request(unsigned long window);

}  // namespace qd::e2e
