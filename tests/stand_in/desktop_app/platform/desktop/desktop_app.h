// Stand-in for the web-view shell's application (built on another branch):
// the part of its interface that the notification-area icon uses, behaving as
// the real one does before run(): no windows, no bus, no icon, and exit()
// ends the process at once. Used only while the real header is absent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/state_store.h"
#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace qd {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() const = 0;
};

class DesktopApp {
 public:
  StateStore& store() { return store_; }
  AppWindow* window(std::string_view) { return nullptr; }
  void exit(int status);
  const RgbaImage* default_window_icon() const { return nullptr; }
  GDBusConnection* dbus_connection() const { return nullptr; }

 private:
  StateStore store_;
};

}  // namespace qd
