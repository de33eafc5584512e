// The size bounds that a window gives the X window manager (WM_NORMAL_HINTS).
// Kept apart because the X headers' macros clash with the rest of the tests.
#pragma once

typedef struct _GtkWindow GtkWindow;

namespace qd {

struct SizeBounds {
  int min_width = -1, min_height = -1, max_width = -1, max_height = -1;
};

// False when the window is not realized or gives no bounds.
bool wm_size_bounds(GtkWindow* window, SizeBounds* bounds);

}  // namespace qd
