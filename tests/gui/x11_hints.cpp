/*
 * Reads the WM_NORMAL_HINTS that GTK set on a realized X11 window and copies out its minimum and
 * maximum sizes.
 */
#include "x11_hints.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace qd {

bool wm_size_bounds(GtkWindow* window, SizeBounds* bounds) {
  GdkWindow* toplevel = gtk_widget_get_window(GTK_WIDGET(window));
  if (!toplevel || !GDK_IS_X11_WINDOW(toplevel)) return false;
  XSizeHints hints{};
  long supplied = 0;
  if (!XGetWMNormalHints(GDK_WINDOW_XDISPLAY(toplevel), GDK_WINDOW_XID(toplevel), &hints,
                         &supplied)) {
    return false;
  }
  // Both flags must be present, so a window that gives only one bound reports none.
  if (!(hints.flags & PMinSize) || !(hints.flags & PMaxSize)) return false;
  *bounds = {hints.min_width, hints.min_height, hints.max_width, hints.max_height};
  return true;
}

}  // namespace qd
