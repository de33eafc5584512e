/*
 * Turns the compiled-in AppConfig and the access rules into what the desktop shell consumes: fixed
 * bridge names, window and page-file settings, the default icon, a pairing-link test, and a
 * CallRoute for each call. run_on_config_thread runs a callback on a fresh pthread with a larger
 * stack and blocks until it returns.
 */
#include "shell/assembly.h"

#include <pthread.h>

#include "shell/access.h"
#include "shell/pairing_link.h"

namespace qd {

PageBridgeSettings page_bridge_settings() {
  PageBridgeSettings names;
  names.scheme = "quorin-app";
  names.object = "__QUORIN_BRIDGE__";
  names.events = "quorin-bridge";
  names.world = "quorin-bridge";
  names.handler = "quorinBridge";
  names.relay = "__quorinRelay";
  return names;
}

ShellSettings shell_settings(const AppConfig& config) {
  ShellSettings settings;
  settings.identifier = config.identifier;
  settings.product_name = config.product_name;
  settings.hand_over_interface = kHandOverInterface;
  settings.package_name = config.package.name;
  settings.package_version = version_text(config.package.version);
  settings.window.label = config.window.label;
  settings.window.url = config.window.url;
  settings.window.title = config.window.title;
  settings.window.width = config.window.width;
  settings.window.height = config.window.height;
  settings.window.resizable = config.window.resizable;
  settings.window.visible = config.window.visible;
  settings.window.focus = config.window.focus;
  settings.bridge = page_bridge_settings();
  // Each request decompresses the page again. An unknown or damaged file gives none, and the media
  // type follows from the path's suffix.
  settings.pages = [](std::string_view path) -> std::optional<PageFile> {
    std::optional<std::string> bytes = page_file(path);
    if (!bytes) return std::nullopt;
    return PageFile{std::move(*bytes), std::string(page_media_type(path))};
  };
  const auto& icon = default_window_icon();
  // A square icon of kDefaultIconSize on each side; the pixel bytes are copied into the vector.
  settings.icon = RgbaImage{kDefaultIconSize, kDefaultIconSize,
                            std::vector<std::uint8_t>(icon.begin(), icon.end())};
  // The scheme list is captured by value, so the closure does not depend on how long `config`
  // lives.
  settings.accepts_link = [schemes = config.deep_link_schemes](std::string_view arg) {
    return pairing_link(arg, schemes);
  };
  return settings;
}

CallRoute route_call(std::string_view command, std::string_view window_label,
                     std::string_view webview_label, bool local_origin) {
  // Every enumerator is handled; any other value falls through to kRefused.
  switch (decide_call(access_authority(), command, window_label, webview_label, local_origin)) {
    case AccessDecision::kDispatch:
      return CallRoute::kCommand;
    case AccessDecision::kFacility:
      return CallRoute::kFacility;
    case AccessDecision::kRefused:
      break;
  }
  return CallRoute::kRefused;
}

bool run_on_config_thread(const std::function<void()>& build) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  bool started = pthread_attr_setstacksize(&attributes, kConfigThreadStack) == 0;
  pthread_t thread;
  if (started) {
    // A captureless lambda converts to the plain function pointer pthread_create needs. The
    // const_cast only fits `build` into void*; the thread only calls it.
    started = pthread_create(
                  &thread, &attributes,
                  [](void* work) -> void* {
                    (*static_cast<const std::function<void()>*>(work))();
                    return nullptr;
                  },
                  const_cast<std::function<void()>*>(&build)) == 0;
  }
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  // Joining before returning keeps the caller's `build` alive for as long as the thread uses it.
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace qd
