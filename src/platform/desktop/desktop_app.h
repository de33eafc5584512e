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
// The toolkit's environment switches are set by `main` before any thread
// starts (toolkit_environment.h), not here.
//
// Threads: everything here runs on the thread that made the DesktopApp and
// calls run() (the event-loop thread), except post(), which any thread may use
// to hand work to it; Debug and test builds check it (thread_check.h). Hooks
// are called on the event-loop thread; an exception must not leave a hook (the
// shell catches and reports it, then ends with status 101).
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
#include "platform/desktop/shell_types.h"
#include "platform/desktop/state_store.h"
#include "platform/result.h"

typedef struct _GDBusConnection GDBusConnection;

namespace qd {

class DesktopApp;

using SecondLaunchCallback = std::function<void(
    DesktopApp& app, const std::vector<std::string>& args, const std::string& cwd)>;
using CommandDispatcher = std::function<bool(Invocation& call)>;
using SetupHook = std::function<Status(DesktopApp& app)>;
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
  // Any thread: runs `work` on the event-loop thread. Needs no application,
  // so a worker that finishes after the application has gone may still call
  // it (the work then never runs).
  static void post(std::function<void()> work);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace qd
