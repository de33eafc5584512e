// close_request: sends the close request that a window manager sends when the
// player closes a window (WM_DELETE_WINDOW) to every top-level window on
// $DISPLAY titled TITLE, for scripts that drive the real program on a display
// without a window manager.
//
//   close_request TITLE
//
// Exits 0 when at least one window got the request, 1 when none has the title,
// 2 on a usage error or without a display.
#include <cstdio>

#include "x11_windows.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: close_request TITLE\n", stderr);
    return 2;
  }
  int sent = 0;
  for (const auto& window : qd::e2e::windows_titled(argv[1])) {
    if (!qd::e2e::send_close_request(window.id)) return 2;
    ++sent;
  }
  return sent > 0 ? 0 : 1;
}
