#include "shell/tray.h"

#include <memory>
#include <utility>

#include "platform/fatal.h"

namespace qd {
namespace {

// What the shell's state store keeps for the icon until the application ends.
struct TrayIconHolder {
  std::shared_ptr<StatusNotifier> item;
};

void show_main_window(DesktopApp& app) {
  AppWindow* window = app.window("main");
  if (window == nullptr) fatal("main window");
  (void)window->show();  // a refused show leaves the window as it was
}

}  // namespace

Status build_tray(DesktopApp& app) {
  StatusNotifierSettings settings;
  settings.id = kTrayId;
  settings.entries = {{kShowEntry, "Show Quorin Divediziz", true}, {kQuitEntry, "Quit", true}};
  const RgbaImage* icon = app.default_window_icon();
  if (icon == nullptr) fatal("application icon");
  if (icon->width > 0 && icon->height > 0 &&
      icon->pixels.size() ==
          static_cast<std::size_t>(icon->width) * static_cast<std::size_t>(icon->height) * 4) {
    settings.rgba = icon->pixels;
    settings.width = icon->width;
    settings.height = icon->height;
  }  // otherwise the icon has no picture, silently
  // The handlers reach the application through this reference: the icon lives
  // in the application's store and ends before the application does.
  settings.on_menu = [&app](const std::string& id) { handle_tray_menu(app, id); };
  settings.on_click = [&app](const TrayClick& click) { handle_tray_click(app, click); };

  GDBusConnection* bus = app.dbus_connection();
  if (bus == nullptr) return {};  // no session bus: no notification area either
  auto item = StatusNotifier::create(bus, std::move(settings));
  if (!item) return fail(item.error());
  app.store().manage(TrayIconHolder{std::shared_ptr<StatusNotifier>(std::move(*item))});
  return {};
}

void handle_tray_menu(DesktopApp& app, const std::string& id) {
  if (id == kShowEntry) {
    show_main_window(app);
  } else if (id == kQuitEntry) {
    app.exit(0);
  }
}

void handle_tray_click(DesktopApp& app, const TrayClick& click) {
  if (click.button == TrayButton::kLeft) show_main_window(app);
}

}  // namespace qd
