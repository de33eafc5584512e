// The desktop shell's shared types: the settings the program hands to
// DesktopApp::run (ShellSettings, with the window's, the page bridge's names
// and the embedded page files), the window as the program sees it (AppWindow)
// and the events it reports (WindowEvent). Used by DesktopApp and by the parts
// it is made of (web_window.h, facilities.h, bridge_scripts.h) and by the
// shell's assembly. Plain types; the thread rules are those of their users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace qd {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // straight alpha, rows top to bottom
};

struct PageFile {
  std::string bytes;
  std::string media_type;
};

// Finds an embedded page file by its request path ("/index.html"); none when
// no file has that path.
using PageLookup = std::function<std::optional<PageFile>(std::string_view path)>;

struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";  // relative to the page origin
  std::string title;
  int width = 800;  // inner size in logical pixels
  int height = 600;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

// The names by which the embedded page and the shell find each other
// (bridge_scripts.h). The page is served from "<scheme>://localhost"; the
// bridge object is window[object]; calls and answers travel as the DOM events
// "<events>:call" and "<events>:answer"; the native message handler `handler`
// and the relay function window[relay] exist only in the script world `world`.
struct PageBridgeSettings {
  std::string scheme;
  std::string object;
  std::string events;
  std::string world;
  std::string handler;
  std::string relay;
};

struct ShellSettings {
  std::string identifier;  // application identifier, reverse-domain
  std::string product_name;
  // The D-Bus interface on which a later launch hands over to the running
  // copy (single_instance.h); needed only with single instance enabled.
  std::string hand_over_interface;
  // The package information that the application-information commands answer
  // with the identifier: its name and its semantic version ("0.1.0").
  std::string package_name;
  std::string package_version;
  WindowSettings window;
  PageBridgeSettings bridge;
  PageLookup pages;
  std::optional<RgbaImage> icon;  // the default window icon
  // The link that one command-line argument stands for (its URL's
  // serialization), or none when it is no link for the pairing-link facility.
  std::function<std::optional<std::string>(std::string_view arg)> accepts_link;
  // The web view's profile; empty means <data folder>/<identifier> and
  // <cache folder>/<identifier>.
  std::filesystem::path web_data_folder;
  std::filesystem::path web_cache_folder;
};

// Where a call of the page goes.
enum class CallRoute { kCommand, kFacility, kRefused };

// One window of the application: a GtkWindow holding the web view.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual const std::string& label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual bool is_visible() const = 0;
  virtual GtkWindow* gtk_window() const = 0;
  virtual WebKitWebView* web_view() const = 0;
};

struct WindowEvent {
  enum class Kind { kCloseRequested, kDestroyed };
  explicit WindowEvent(Kind k) : kind(k) {}
  Kind kind;

  // Only meaningful for kCloseRequested: keeps the window and its page alive.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(AppWindow& window, WindowEvent& event)>;

}  // namespace qd
