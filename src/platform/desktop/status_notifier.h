// A notification-area icon: a StatusNotifierItem (org.kde.StatusNotifierItem)
// with a com.canonical.dbusmenu menu, served over GDBus on the session bus.
//
// The item owns the bus name "org.kde.StatusNotifierItem-<pid>-<n>", serves
// the item at /StatusNotifierItem and the menu at /MenuBar, and registers with
// org.kde.StatusNotifierWatcher now and every time a watcher appears; without
// a watcher it simply waits. The host shows the menu itself (ItemIsMenu is
// false): Activate is a left click, SecondaryActivate a middle click; a
// "clicked" event of a menu entry reports the entry's id.
//
// Create, use and destroy it on one thread, whose thread-default GLib main
// context runs: every callback arrives there. A callback may destroy the
// StatusNotifier; nothing of it is touched after a callback returns.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qd {

enum class TrayButton { kLeft, kMiddle, kRight };

struct TrayClick {
  TrayButton button;
  int x;  // screen position the host reports
  int y;
};

struct TrayMenuEntry {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct StatusNotifierSettings {
  std::string id;
  std::vector<std::uint8_t> rgba;  // straight alpha, rows top to bottom; may be empty
  int width = 0;
  int height = 0;
  std::vector<TrayMenuEntry> entries;
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayClick&)> on_click;
};

class StatusNotifier {
 public:
  // Serves the item on `bus` (a reference is taken). Fails when the objects
  // cannot be exported or the bus name cannot be owned.
  static Result<std::unique_ptr<StatusNotifier>> create(GDBusConnection* bus,
                                                        StatusNotifierSettings settings);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  const std::string& bus_name() const;
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  struct Impl;

 private:
  explicit StatusNotifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The pixmap form of the item: ARGB32 in network byte order (A, R, G, B per
// pixel), from straight RGBA bytes.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

}  // namespace qd
