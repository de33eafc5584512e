// DesktopApp: the web-view shell of the program, over GTK 3 + WebKitGTK 4.1.
//
// The program registers its parts first (single-instance hand-over, native
// dialogs, pairing links, shared state, command dispatcher, set-up hook,
// window-event handler, access check) and then calls run() with the shell
// settings. run() first decides single instance over the session bus, keyed
// by the application identifier (single_instance.h): a later launch hands its
// command line and working folder to the running copy and ends, without ever
// opening the display; a copy that does not answer in time leaves this launch
// to go on alone. Only the copy that goes on opens the display and builds the
// GtkApplication. GLib and GTK are given nothing but the program name: the
// whole command line is the program's. In that copy the event loop starts,
// the one window is made from the settings, the set-up hook runs, and the loop
// then delivers later launches, window events, facility calls and the page's
// commands until exit() is asked for. The window itself is web_window.h; the
// facilities it routes "plugin:" calls to are facilities.h.
//
// Threads: everything here runs on the thread that calls run() (the event-loop
// thread), except post(), which any thread may use to hand work to it. Hooks are called on the
// event-loop thread; an exception must not leave a hook (the shell catches and reports it, then
// ends with status 101).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop/invocation.h"
#include "platform/desktop/state_store.h"
#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;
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

class DesktopApp;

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

using SecondLaunchCallback = std::function<void(
    DesktopApp& app, const std::vector<std::string>& args, const std::string& cwd)>;
using CommandDispatcher = std::function<bool(Invocation& call)>;
using SetupHook = std::function<Status(DesktopApp& app)>;
using WindowEventHandler = std::function<void(AppWindow& window, WindowEvent& event)>;
using AccessCheck = std::function<CallRoute(std::string_view command, std::string_view window_label,
                                            std::string_view webview_label, bool local_origin)>;
using RefusalText = std::function<std::string(std::string_view command)>;

class DesktopApp {
 public:
  DesktopApp();
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // --- Registration, before run() ---
  void enable_single_instance(SecondLaunchCallback callback);
  void enable_dialogs();
  void enable_deep_links();
  StateStore& store();
  void set_command_dispatcher(CommandDispatcher dispatcher);
  void set_setup_hook(SetupHook hook);
  void set_window_event_handler(WindowEventHandler handler);
  void set_access_check(AccessCheck check, RefusalText refusal_text);

  // Runs the application and returns the exit status: the one given to exit(),
  // or 0 after a hand-over to the running copy. On a failure to build the
  // application (no display, say) it returns an error with the shell's
  // description. A command line of exactly one argument that `accepts_link`
  // takes becomes the current link; every other command line is ignored.
  Result<int> run(int argc, char** argv, ShellSettings settings);

  // --- While running, on the event-loop thread ---
  // The window with this label, or nullptr.
  AppWindow* window(std::string_view label);
  // Ends the event loop; run() then returns `status`. Before run() or after
  // the loop ended, ends the process with `status` through end_process
  // (process_end.h): no static destructors run, other threads may still work.
  void exit(int status);
  // The default window icon of the settings, or nullptr.
  const RgbaImage* default_window_icon() const;
  // Sends the event to every page callback listening for `event`; `payload_json`
  // is one JSON value.
  void emit(std::string_view event, const std::string& payload_json);
  // The session bus connection of the application, or nullptr without a bus.
  GDBusConnection* dbus_connection() const;
  // Any thread: runs `work` on the event-loop thread.
  void post(std::function<void()> work);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd
