#include "x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

namespace qd::e2e {
namespace {

// A window may go between listing it and asking about it (the program's
// copies start and end while the tests look): such a request fails with
// BadWindow, which must not end the test program as Xlib's default handler does.
int ignore_error(Display*, XErrorEvent*) { return 0; }

// One connection for the whole test program, made at the first use: the tests
// look many times a second, and a connection each time loads a busy server.
Display* display_connection() {
  static Display* const display = [] {
    XSetErrorHandler(ignore_error);
    return XOpenDisplay(nullptr);
  }();
  return display;
}

std::string title_of(Display* display, Window window) {
  Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, net_name, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    std::string title(reinterpret_cast<char*>(data), count);
    XFree(data);
    if (type == utf8) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    std::string title(name);
    XFree(name);
    return title;
  }
  return {};
}

long pid_of(Display* display, Window window) {
  Atom net_pid = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, net_pid, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 32 && count == 1) pid = *reinterpret_cast<long*>(data);
    XFree(data);
  }
  return pid;
}

}  // namespace

std::vector<X11Window> windows_titled(const char* title) {
  std::vector<X11Window> found;
  Display* display = display_connection();
  if (display == nullptr) return found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      if (title_of(display, children[i]) != title) continue;
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
      found.push_back({children[i], attributes.map_state == IsViewable, attributes.width,
                       attributes.height, pid_of(display, children[i])});
    }
    if (children != nullptr) XFree(children);
  }
  return found;
}

bool send_close_request(unsigned long window) {
  Display* display = display_connection();
  if (display == nullptr) return false;
  XEvent event;
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(display, window, False, NoEventMask, &event) != 0;
  XFlush(display);
  return sent;
}

}  // namespace qd::e2e
