/*
 * Runs the GTK shell for the program. run() checks the settings and settles single instance over
 * the bus before touching the display, then starts a GtkApplication that sees only the program
 * name. The first activate handles this launch's link argument and calls start(), which builds the
 * one WebWindow; that window's host sends every page call back into route(). route() asks the
 * access check, then passes "plugin:" commands to the facilities and all other commands to the
 * program's dispatcher, rejecting what neither takes. Impl holds the state these steps share, and
 * exit_status, set by fail_setup() or exit(), becomes run()'s result once activation has happened.
 */
#include "platform/desktop/desktop_app.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/desktop/facilities.h"
#include "platform/desktop/guarded_callback.h"
#include "platform/desktop/single_instance.h"
#include "platform/desktop/web_window.h"
#include "platform/fatal.h"
#include "platform/json_writer.h"
#include "platform/process_end.h"
#include "platform/thread_check.h"

namespace qd {

// The registration setters fill the first group of fields before run(); run() and the event loop
// set the fields from `settings` on.
struct DesktopApp::Impl {
  DesktopApp& owner;
  StateStore store;
  bool single_instance = false;
  SecondLaunchCallback second_launch;
  bool dialogs = false;
  bool deep_links = false;
  CommandDispatcher dispatcher;
  SetupHook setup_hook;
  WindowEventHandler window_event_handler;
  AccessCheck access_check;
  RefusalText refusal_text;

  ShellSettings settings;
  GtkApplication* application = nullptr;
  std::unique_ptr<SingleInstance> instance;  // while this copy receives later launches
  std::vector<std::string> own_args;         // this launch's command line
  // Set as soon as run() is entered, so a second run() fails even when the first one returned an
  // error early.
  bool ran = false;
  // Set by the first activate; run() uses it to choose between exit_status and the loop's own
  // status.
  bool started = false;
  // True only while g_application_run is on the stack; exit() outside that span ends the process
  // directly.
  bool running = false;
  int exit_status = 0;
  // The last link accepted from this launch or a later one; the deep-link facility answers with
  // it.
  std::optional<std::string> current_link;
  // Keyed by window label; std::less<> lets window() and emit look up by string_view without
  // building a string.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  ThreadCheck thread;  // the thread that made the application runs its loop

  explicit Impl(DesktopApp& app) : owner(app) {}

  static void on_activate(GApplication*, gpointer self);
  void take_later_launch(LaunchRequest launch);
  void start();
  void handle_link_arguments(const std::vector<std::string>& args);
  void route(WebWindow& window, Invocation call);
  void fail_setup(const std::string& text);
};

// --- Application -----------------------------------------------------------

void DesktopApp::Impl::on_activate(GApplication*, gpointer self) {
  // `self` is the Impl pointer given to g_signal_connect in run().
  auto* impl = static_cast<Impl*>(self);
  // Activation from outside (over the bus) once the copy runs changes nothing.
  if (impl->started) return;
  // Set before start() so that a repeated activate can never build a second window.
  impl->started = true;
  // An exception from the link handling or the set-up hook ends the process through fatal()
  // instead of unwinding into GLib.
  guarded_callback("start", [&] {
    impl->handle_link_arguments(impl->own_args);
    impl->start();
  });
}

// Called through the single-instance receiver for each later launch; the link is taken first, so
// current_link is already updated when the program's callback runs.
void DesktopApp::Impl::take_later_launch(LaunchRequest launch) {
  guarded_callback("later launch", [&] {
    handle_link_arguments(launch.args);
    if (second_launch) second_launch(owner, launch.args, launch.cwd);
  });
}

void DesktopApp::Impl::handle_link_arguments(const std::vector<std::string>& args) {
  // Only a command line of the program name plus exactly one argument counts, e.g. {"app", "x"};
  // the text accepts_link returns, not args[1] itself, becomes the link.
  if (!deep_links || args.size() != 2 || !settings.accepts_link) return;
  std::optional<std::string> link = settings.accepts_link(args[1]);
  if (!link) return;
  current_link = *link;
  std::string payload;
  JsonWriter(payload).begin_array().string(*link).end_array();
  // The payload is the one-element array ["<link>"]. On the first launch this runs before start()
  // builds any window, so nothing is emitted and only current_link keeps the link.
  owner.emit("deep-link://new-url", payload);
}

void DesktopApp::Impl::fail_setup(const std::string& text) {
  // Only reached from start(), after started is set, so run() returns kFatalExitStatus once the
  // loop ends.
  std::fprintf(stderr, "error while running %s: %s\n", settings.product_name.c_str(), text.c_str());
  std::fflush(stderr);
  exit_status = kFatalExitStatus;
  g_application_quit(G_APPLICATION(application));
}

void DesktopApp::Impl::start() {
  // The hold keeps the loop alive however windows come and go; here the loop ends through
  // g_application_quit in exit() or fail_setup().
  g_application_hold(G_APPLICATION(application));
  WebWindow::Host host;
  host.store = &store;
  // The lambda captures this Impl; the destructor clears windows before Impl goes, so the lambda
  // never outlives it.
  host.route = [this](WebWindow& window, Invocation call) { route(window, std::move(call)); };
  host.on_event = window_event_handler;
  auto window = std::make_unique<WebWindow>(std::move(host), settings.window.label);
  Status built = window->build(application, settings);
  if (!built) {
    fail_setup(built.error());
    return;
  }
  // Only a window that built successfully is stored, so window() and emit never reach a half-built
  // one.
  windows.emplace(settings.window.label, std::move(window));
  // Runs after the window is stored, so the hook can find it through window(label).
  if (setup_hook) {
    Status set_up = setup_hook(owner);
    if (!set_up) fail_setup(set_up.error());
  }
}

void DesktopApp::Impl::route(WebWindow& window, Invocation call) {
  // Without an access check every call is refused. The check also learns whether the window shows
  // the page's own origin.
  CallRoute decision = access_check ? access_check(call.command, call.window_label,
                                                   call.webview_label, window.shows_page_origin())
                                    : CallRoute::kRefused;
  if (decision == CallRoute::kRefused) {
    // The program's refusal text when given, otherwise e.g. "command foo not allowed".
    call.reply.reject_text(refusal_text ? refusal_text(call.command)
                                        : "command " + call.command + " not allowed");
    return;
  }
  // Only allowed calls get here. A facility that does not know the command returns false without
  // answering, so the call is rejected as not found.
  if (call.command.starts_with("plugin:")) {
    FacilityState state{settings, dialogs, deep_links, current_link};
    if (!run_facility(window, call, state)) call.reply.reject_text(not_found_text(call.command));
    return;
  }
  // A missing dispatcher or one that returns false leaves the call rejected as "Command <name> not
  // found".
  if (!dispatcher || !dispatcher(call)) call.reply.reject_text(not_found_text(call.command));
}

// --- DesktopApp ------------------------------------------------------------

DesktopApp::DesktopApp() : impl_(std::make_unique<Impl>(*this)) {}

DesktopApp::~DesktopApp() {
  // Windows go first, while the GtkApplication and this Impl, whose route lambda they hold, still
  // exist.
  impl_->windows.clear();
  if (impl_->application) g_object_unref(impl_->application);
}

void DesktopApp::enable_single_instance(SecondLaunchCallback callback) {
  impl_->single_instance = true;
  impl_->second_launch = std::move(callback);
}
void DesktopApp::enable_dialogs() { impl_->dialogs = true; }
void DesktopApp::enable_deep_links() { impl_->deep_links = true; }
StateStore& DesktopApp::store() { return impl_->store; }
void DesktopApp::set_command_dispatcher(CommandDispatcher dispatcher) {
  impl_->dispatcher = std::move(dispatcher);
}
void DesktopApp::set_setup_hook(SetupHook hook) { impl_->setup_hook = std::move(hook); }
void DesktopApp::set_window_event_handler(WindowEventHandler handler) {
  impl_->window_event_handler = std::move(handler);
}
void DesktopApp::set_access_check(AccessCheck check, RefusalText refusal_text) {
  impl_->access_check = std::move(check);
  impl_->refusal_text = std::move(refusal_text);
}

Result<int> DesktopApp::run(int argc, char** argv, ShellSettings settings) {
  impl_->thread.check("DesktopApp::run");
  // ran is set before any check, so a run() that failed validation cannot be tried again.
  if (impl_->ran) return fail("the application has already run");
  impl_->ran = true;
  impl_->settings = std::move(settings);
  if (!g_application_id_is_valid(impl_->settings.identifier.c_str())) {
    return fail("invalid application identifier " + impl_->settings.identifier);
  }
  if (impl_->single_instance &&
      !g_dbus_is_interface_name(impl_->settings.hand_over_interface.c_str())) {
    return fail("invalid hand-over interface " + impl_->settings.hand_over_interface);
  }
  const PageBridgeSettings& bridge = impl_->settings.bridge;
  // All six bridge names must be non-empty before anything starts.
  for (const std::string* name : {&bridge.scheme, &bridge.object, &bridge.events, &bridge.world,
                                  &bridge.handler, &bridge.relay}) {
    if (name->empty()) return fail("the page bridge settings are incomplete");
  }
  // The whole command line is the program's; GLib and GTK see only its name,
  // so that none of their options (--display, --gapplication-service) acts.
  impl_->own_args.assign(argv, argv + argc);
  // Falls back to the identifier when argv is empty or argv[0] is null.
  std::string name = argc > 0 && argv[0] ? argv[0] : impl_->settings.identifier;

  // Single instance first: a later launch hands over without a display.
  if (impl_->single_instance) {
    gchar* cwd = g_get_current_dir();
    LaunchRequest launch{impl_->own_args, cwd};
    g_free(cwd);
    Impl* impl = impl_.get();
    SingleInstance::Decision decision = SingleInstance::decide(
        impl_->settings.identifier, impl_->settings.hand_over_interface, launch,
        [impl](LaunchRequest later) { impl->take_later_launch(std::move(later)); });
    // A launch that handed over ends here with status 0 and never opens the display.
    if (decision.role == SingleInstance::Role::kHandedOver) return 0;
    // A lone copy that carries a note reports it on stderr and goes on as the running copy.
    if (decision.role == SingleInstance::Role::kLoneCopy && !decision.note.empty()) {
      std::fprintf(stderr, "%s: %s; going on as a copy of its own\n", name.c_str(),
                   decision.note.c_str());
    }
    impl_->instance = std::move(decision.receiver);
  }

  // A one-entry argv plus the terminating null; gtk_init_check may rewrite gtk_argc and gtk_argv,
  // so name_only is rebuilt before g_application_run.
  std::vector<char*> name_only = {name.data(), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = name_only.data();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fail("cannot open the display");
  // Uniqueness is decided above; the GApplication itself never owns the name.
  impl_->application =
      gtk_application_new(impl_->settings.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  // impl_.get() is the user data that on_activate casts back.
  g_signal_connect(impl_->application, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  impl_->running = true;
  name_only = {name.data(), nullptr};
  int status = g_application_run(G_APPLICATION(impl_->application), 1, name_only.data());
  impl_->running = false;
  impl_->instance.reset();
  // If activate never ran, the loop's own status is returned; otherwise exit_status, which stays 0
  // unless exit() or fail_setup() set it.
  if (!impl_->started) return status;
  return impl_->exit_status;
}

AppWindow* DesktopApp::window(std::string_view label) {
  impl_->thread.check("DesktopApp::window");
  auto it = impl_->windows.find(label);
  // A stored window whose gtk_window() is null counts as absent.
  if (it == impl_->windows.end() || !it->second->gtk_window()) return nullptr;
  return it->second.get();
}

void DesktopApp::exit(int status) {
  if (!impl_->running || !impl_->application) {
    // No loop to return from: end here, the one way the process ends.
    end_process(status);
  }
  impl_->thread.check("DesktopApp::exit");
  // Stored so that run() returns it after g_application_quit ends the loop.
  impl_->exit_status = status;
  g_application_quit(G_APPLICATION(impl_->application));
}

const RgbaImage* DesktopApp::default_window_icon() const {
  // Points into the optional held in settings, which run() set once.
  return impl_->settings.icon ? &*impl_->settings.icon : nullptr;
}

void DesktopApp::emit(std::string_view event, const std::string& payload_json) {
  impl_->thread.check("DesktopApp::emit");
  // Each matching subscription of each window gets
  // {"kind":"callback","id":<callback>,"value":{"event":..,"id":..,"payload":..}}, with the
  // payload inserted raw, so it must be exactly one JSON value.
  for (auto& [label, window] : impl_->windows) {
    for (auto& delivery : window->events().deliveries(event, payload_json)) {
      std::string out;
      JsonWriter(out)
          .begin_object()
          .key("kind")
          .string("callback")
          .key("id")
          .uinteger(delivery.callback)
          .key("value")
          .raw(delivery.value_json)
          .end_object();
      window->send_to_page(out);
    }
  }
}

GDBusConnection* DesktopApp::dbus_connection() const {
  // nullptr before run() has built the application.
  return impl_->application ? g_application_get_dbus_connection(G_APPLICATION(impl_->application))
                            : nullptr;
}

void DesktopApp::post(std::function<void()> work) {
  // An idle source at default priority on the default main context runs on the thread that
  // iterates that context, the event-loop thread, and needs no application.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded_callback("posted work", [&] { (*static_cast<std::function<void()>*>(data))(); });
        // Removed after one run, so each posted work runs at most once.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  // The context keeps its own reference until the source has run or is destroyed.
  g_source_unref(source);
}

}  // namespace qd
