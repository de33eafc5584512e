#include "platform/desktop/desktop_app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "platform/desktop/bridge_scripts.h"
#include "platform/desktop/event_hub.h"
#include "platform/desktop/page_origin.h"
#include "platform/desktop/single_instance.h"
#include "platform/fatal.h"
#include "platform/folders.h"
#include "platform/gobject_ptr.h"
#include "platform/json_writer.h"

namespace qd {

namespace {

template <class F>
void guarded_callback(const char* where, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    fatal(std::string(where) + ": " + e.what());
  } catch (...) {
    fatal(std::string(where) + ": unknown error");
  }
}

// The answer of an application-information command ("plugin:app|<command>"),
// or none for the facility's other commands, which the shell does not build.
std::optional<std::string> app_information(std::string_view command,
                                           const ShellSettings& settings) {
  if (command == "name") return settings.package_name;
  if (command == "version") return settings.package_version;
  if (command == "identifier") return settings.identifier;
  if (command == "shell_version") {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  return std::nullopt;
}

std::string page_url(const std::string& relative) {
  std::string url = kPageOrigin;
  if (relative.empty() || relative.front() != '/') url += '/';
  url += relative;
  return url;
}

// The toolkit's and WebKit's environment, set before either starts. The window
// shows one small static page, painted on the CPU into shared memory (hardware
// acceleration is off, see Window::build), so:
// - GDK would probe GLX when it opens the display, and WebKit would open an EGL
//   display to look for a DMA-BUF renderer and for a DRM render node to hand to
//   its web process. Each loads the system's GL driver into the program, with
//   Mesa's drivers the whole of LLVM: some 20 MiB that nothing uses. The render
//   node named here is no device, so the web process is handed none.
// - WebKit's memory-pressure monitor wakes a thread every 5 seconds to read the
//   system's memory figures, so that it can tell web processes to release
//   memory; the one web process holds a static page with next to nothing to
//   release.
// A value that the user has set stays as it is.
void prepare_toolkit_environment() {
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/none", FALSE);
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
}

}  // namespace

// ---------------------------------------------------------------------------

class Window final : public AppWindow {
 public:
  Window(DesktopApp::Impl& app, std::string label) : app_(app), label_(std::move(label)) {}
  ~Window() override;

  const std::string& label() const override { return label_; }
  Status show() override {
    if (!window_) return fail("the window no longer exists");
    gtk_widget_show(GTK_WIDGET(window_));
    return {};
  }
  Status hide() override {
    if (!window_) return fail("the window no longer exists");
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  bool is_visible() const override { return window_ && gtk_widget_get_visible(GTK_WIDGET(window_)); }
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }

  Status build(GtkApplication* application, const ShellSettings& settings);
  // Sends one answer or callback message to the page's bridge.
  void send_to_page(const std::string& message_json);
  std::uint64_t document_generation() const { return generation_; }
  EventHub& events() { return events_; }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  void handle_message(const std::string& text);

  DesktopApp::Impl& app_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_;
  std::uint64_t generation_ = 0;  // counts documents committed in the view
  EventHub events_;
  PageLookup pages_;

 public:
  // Lets replies made for an earlier document, or after the window ended, drop.
  std::shared_ptr<Window*> alive_ = std::make_shared<Window*>(this);
};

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
  bool ran = false;
  bool started = false;
  bool running = false;
  int exit_status = 0;
  std::optional<std::string> current_link;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;

  explicit Impl(DesktopApp& app) : owner(app) {}

  static void on_activate(GApplication*, gpointer self);
  void take_later_launch(LaunchRequest launch);
  void start();
  void handle_link_arguments(const std::vector<std::string>& args);
  void route(Window& window, Invocation call);
  bool run_facility(Window& window, Invocation& call);
  void open_dialog(Window& window, Invocation& call);
  void fail_setup(const std::string& text);
};

// --- Window ----------------------------------------------------------------

Window::~Window() {
  *alive_ = nullptr;
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* widget = GTK_WIDGET(window_);
    window_ = nullptr;
    gtk_widget_destroy(widget);
  }
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

Status Window::build(GtkApplication* application, const ShellSettings& settings) {
  const WindowSettings& def = settings.window;
  pages_ = settings.pages;

  std::filesystem::path data = settings.web_data_folder;
  std::filesystem::path cache = settings.web_cache_folder;
  if (data.empty()) data = data_folder() / settings.identifier;
  if (cache.empty()) cache = cache_folder() / settings.identifier;
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  context_.reset(webkit_web_context_new_with_website_data_manager(manager));
  g_object_unref(manager);
  // One small page that never browses: keep WebKit's memory caches small.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, &Window::on_scheme_request,
                                         this, nullptr);

  content_.reset(webkit_user_content_manager_new());
  const gchar* allow[] = {"quorin-app://localhost/*", nullptr};
  WebKitUserScript* page_script = webkit_user_script_new(
      kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  WebKitUserScript* relay_script = webkit_user_script_new_for_world(
      kRelayScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  // The relay first, so that it listens before the page can call.
  webkit_user_content_manager_add_script(content_.get(), relay_script);
  webkit_user_content_manager_add_script(content_.get(), page_script);
  webkit_user_script_unref(relay_script);
  webkit_user_script_unref(page_script);
  if (!webkit_user_content_manager_register_script_message_handler_in_world(
          content_.get(), kBridgeHandler, kBridgeWorld)) {
    return fail("cannot register the script message handler");
  }
  std::string signal = std::string("script-message-received::") + kBridgeHandler;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&Window::on_script_message), this);

  // The settings go in with the view, so that its first page never sees
  // the defaults.
  WebKitSettings* web_settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(web_settings, TRUE);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  // A static page needs no compositor: painting on the CPU into shared memory
  // spares the GL stack (and its threads) in both processes.
  webkit_settings_set_hardware_acceleration_policy(web_settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       web_settings, nullptr));
  g_object_unref(web_settings);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&Window::on_load_changed), this);

  GtkWidget* window = gtk_application_window_new(application);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, def.title.c_str());
  // A window that cannot be resized takes the size its content asks for.
  gtk_widget_set_size_request(GTK_WIDGET(view_), def.width, def.height);
  gtk_window_set_default_size(window_, def.width, def.height);
  gtk_window_set_resizable(window_, def.resizable ? TRUE : FALSE);
  if (settings.icon && settings.icon->width > 0 && settings.icon->height > 0 &&
      settings.icon->pixels.size() ==
          static_cast<std::size_t>(settings.icon->width) * settings.icon->height * 4) {
    GBytes* bytes = g_bytes_new(settings.icon->pixels.data(), settings.icon->pixels.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                settings.icon->width, settings.icon->height,
                                                settings.icon->width * 4);
    g_bytes_unref(bytes);
    gtk_window_set_icon(window_, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  g_signal_connect(window, "delete-event", G_CALLBACK(&Window::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&Window::on_destroy), this);

  webkit_web_view_load_uri(view_, page_url(def.url).c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  if (def.visible) {
    gtk_widget_show(window);
    if (def.focus) gtk_window_present(window_);
  }
  return {};
}

void Window::send_to_page(const std::string& message_json) {
  if (!view_) return;
  std::string script = "window.__quorinRelay && window.__quorinRelay(";
  append_json_string(script, message_json);
  script += ");";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               gpointer self) {
  guarded_callback("page call", [&] {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    static_cast<Window*>(self)->handle_message(message);
  });
}

void Window::handle_message(const std::string& text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() ||
      !cmd->is_string()) {
    return;
  }
  std::uint64_t call_id = id->get<std::uint64_t>();
  std::uint64_t generation = generation_;
  std::weak_ptr<Window*> alive = alive_;
  Invocation call;
  call.command = cmd->get<std::string>();
  call.window_label = label_;
  call.webview_label = label_;
  call.store = &app_.store;
  call.reply = Reply([alive, generation, call_id](bool ok, std::string json) {
    auto window = alive.lock();
    if (!window || !*window || (*window)->document_generation() != generation) return;
    std::string out;
    JsonWriter(out)
        .begin_object()
        .key("kind").string("reply")
        .key("id").uinteger(call_id)
        .key("ok").boolean(ok)
        .key("value").raw(json)
        .end_object();
    (*window)->send_to_page(out);
  });
  if (auto raw = message.find("raw"); raw != message.end()) {
    std::vector<std::uint8_t> bytes;
    if (raw->is_array()) {
      for (const auto& b : *raw) {
        if (b.is_number_unsigned() && b.get<std::uint64_t>() < 256) bytes.push_back(b.get<std::uint8_t>());
      }
    }
    call.body.raw = std::move(bytes);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.body.json = std::move(*args);
  } else {
    call.body.json = nlohmann::json::object();
  }
  app_.route(*this, std::move(call));
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<Window*>(self);
  ++window->generation_;
  window->events_.clear();
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  if (window->app_.window_event_handler) {
    guarded_callback("window event", [&] { window->app_.window_event_handler(*window, event); });
  }
  return event.close_prevented() ? TRUE : FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<Window*>(self);
  if (!window->window_) return;
  window->window_ = nullptr;
  window->view_ = nullptr;
  WindowEvent event{WindowEvent::Kind::kDestroyed};
  if (window->app_.window_event_handler) {
    guarded_callback("window event", [&] { window->app_.window_event_handler(*window, event); });
  }
}

void Window::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<Window*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (uri && is_page_origin(uri) && path && window->pages_) {
    guarded_callback("page file", [&] { file = window->pages_(path); });
  }
  if (!file) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
    return;
  }
  auto* bytes_owner = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer owner) { delete static_cast<std::string*>(owner); }, bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, file->media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// --- Application -----------------------------------------------------------

void DesktopApp::Impl::on_activate(GApplication*, gpointer self) {
  auto* impl = static_cast<Impl*>(self);
  // Activation from outside (over the bus) once the copy runs changes nothing.
  if (impl->started) return;
  impl->started = true;
  guarded_callback("start", [&] {
    impl->handle_link_arguments(impl->own_args);
    impl->start();
  });
}

void DesktopApp::Impl::take_later_launch(LaunchRequest launch) {
  guarded_callback("later launch", [&] {
    handle_link_arguments(launch.args);
    if (second_launch) second_launch(owner, launch.args, launch.cwd);
  });
}

void DesktopApp::Impl::handle_link_arguments(const std::vector<std::string>& args) {
  if (!deep_links || args.size() != 2 || !settings.accepts_link) return;
  std::optional<std::string> link = settings.accepts_link(args[1]);
  if (!link) return;
  current_link = *link;
  std::string payload;
  JsonWriter(payload).begin_array().string(*link).end_array();
  owner.emit("deep-link://new-url", payload);
}

void DesktopApp::Impl::fail_setup(const std::string& text) {
  std::fprintf(stderr, "error while running %s: %s\n", settings.product_name.c_str(), text.c_str());
  std::fflush(stderr);
  exit_status = kFatalExitStatus;
  g_application_quit(G_APPLICATION(application));
}

void DesktopApp::Impl::start() {
  g_application_hold(G_APPLICATION(application));
  auto window = std::make_unique<Window>(*this, settings.window.label);
  Status built = window->build(application, settings);
  if (!built) {
    fail_setup(built.error());
    return;
  }
  windows.emplace(settings.window.label, std::move(window));
  if (setup_hook) {
    Status set_up = setup_hook(owner);
    if (!set_up) fail_setup(set_up.error());
  }
}

void DesktopApp::Impl::route(Window& window, Invocation call) {
  const char* uri = window.web_view() ? webkit_web_view_get_uri(window.web_view()) : nullptr;
  bool local = uri && is_page_origin(uri);
  CallRoute decision = access_check
                           ? access_check(call.command, call.window_label, call.webview_label, local)
                           : CallRoute::kRefused;
  if (decision == CallRoute::kRefused) {
    call.reply.reject_text(refusal_text ? refusal_text(call.command)
                                        : "command " + call.command + " not allowed");
    return;
  }
  if (call.command.starts_with("plugin:")) {
    if (!run_facility(window, call)) call.reply.reject_text(not_found_text(call.command));
    return;
  }
  if (!dispatcher || !dispatcher(call)) call.reply.reject_text(not_found_text(call.command));
}

bool DesktopApp::Impl::run_facility(Window& window, Invocation& call) {
  const std::string& key = call.command;
  const nlohmann::json& args = call.body.json;
  auto text_arg = [&](const char* name) -> const nlohmann::json* {
    if (!args.is_object()) return nullptr;
    auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
  };
  if (key == "plugin:event|listen") {
    const nlohmann::json* event = text_arg("event");
    const nlohmann::json* handler = text_arg("handler");
    if (!event || !event->is_string()) {
      call.reply.reject_text(invalid_argument_text(key, "event", "expected a string"));
    } else if (!handler || !handler->is_number_unsigned()) {
      call.reply.reject_text(invalid_argument_text(key, "handler", "expected a callback number"));
    } else {
      std::uint64_t id = window.events().listen(event->get<std::string>(), handler->get<std::uint64_t>());
      call.reply.resolve(std::to_string(id));
    }
    return true;
  }
  if (key == "plugin:event|unlisten") {
    const nlohmann::json* event = text_arg("event");
    const nlohmann::json* event_id = text_arg("eventId");
    if (!event || !event->is_string()) {
      call.reply.reject_text(invalid_argument_text(key, "event", "expected a string"));
    } else if (!event_id || !event_id->is_number_unsigned()) {
      call.reply.reject_text(invalid_argument_text(key, "eventId", "expected an event id"));
    } else {
      window.events().unlisten(event->get<std::string>(), event_id->get<std::uint64_t>());
      call.reply.resolve("null");
    }
    return true;
  }
  if (key == "plugin:deep-link|get_current" && deep_links) {
    if (!current_link) {
      call.reply.resolve("null");
    } else {
      std::string out;
      JsonWriter(out).begin_array().string(*current_link).end_array();
      call.reply.resolve(out);
    }
    return true;
  }
  if (key == "plugin:dialog|open" && dialogs) {
    open_dialog(window, call);
    return true;
  }
  constexpr std::string_view kAppFacility = "plugin:app|";
  if (key.starts_with(kAppFacility)) {
    std::optional<std::string> answer =
        app_information(std::string_view(key).substr(kAppFacility.size()), settings);
    if (!answer) return false;
    call.reply.resolve(json_string(*answer));
    return true;
  }
  return false;
}

void DesktopApp::Impl::open_dialog(Window& window, Invocation& call) {
  nlohmann::json options = nlohmann::json::object();
  if (call.body.json.is_object()) {
    auto it = call.body.json.find("options");
    if (it != call.body.json.end() && it->is_object()) options = *it;
  }
  auto flag = [&](const char* name) {
    auto it = options.find(name);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  bool multiple = flag("multiple");
  bool directory = flag("directory");
  std::string title = directory ? "Open Folder" : "Open File";
  if (auto it = options.find("title"); it != options.end() && it->is_string()) title = it->get<std::string>();

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), window.gtk_window(),
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, "_Open",
      "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple ? TRUE : FALSE);
  if (auto it = options.find("defaultPath"); it != options.end() && it->is_string()) {
    std::filesystem::path start = it->get<std::string>();
    if (std::filesystem::is_directory(start)) {
      gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, start.c_str());
    }
  }
  if (auto it = options.find("filters"); !directory && it != options.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (!entry.is_object()) continue;
      GtkFileFilter* filter = gtk_file_filter_new();
      if (auto name = entry.find("name"); name != entry.end() && name->is_string()) {
        gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
      }
      if (auto exts = entry.find("extensions"); exts != entry.end() && exts->is_array()) {
        for (const auto& ext : *exts) {
          if (!ext.is_string()) continue;
          std::string pattern = ext.get<std::string>() == "*" ? "*" : "*." + ext.get<std::string>();
          gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
      }
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  struct Pending {
    Reply reply;
    bool multiple;
  };
  auto* pending = new Pending{call.reply, multiple};
  g_signal_connect_data(
      dialog, "response",
      G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        std::string out = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          if (pending->multiple) {
            out.clear();
            JsonWriter writer(out);
            writer.begin_array();
            for (GSList* f = files; f; f = f->next) writer.string(static_cast<const char*>(f->data));
            writer.end_array();
          } else if (files) {
            out.clear();
            append_json_string(out, static_cast<const char*>(files->data));
          }
          g_slist_free_full(files, g_free);
        }
        pending->reply.resolve(out);
        g_object_unref(native);
      }),
      pending, [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); },
      GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// --- DesktopApp ------------------------------------------------------------

DesktopApp::DesktopApp() : impl_(std::make_unique<Impl>(*this)) {}

DesktopApp::~DesktopApp() {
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
  if (impl_->ran) return fail("the application has already run");
  impl_->ran = true;
  impl_->settings = std::move(settings);
  if (!g_application_id_is_valid(impl_->settings.identifier.c_str())) {
    return fail("invalid application identifier " + impl_->settings.identifier);
  }
  // The whole command line is the program's; GLib and GTK see only its name,
  // so that none of their options (--display, --gapplication-service) acts.
  impl_->own_args.assign(argv, argv + argc);
  std::string name = argc > 0 && argv[0] ? argv[0] : impl_->settings.identifier;

  // Single instance first: a later launch hands over without a display.
  if (impl_->single_instance) {
    gchar* cwd = g_get_current_dir();
    LaunchRequest launch{impl_->own_args, cwd};
    g_free(cwd);
    Impl* impl = impl_.get();
    SingleInstance::Decision decision = SingleInstance::decide(
        impl_->settings.identifier, launch,
        [impl](LaunchRequest later) { impl->take_later_launch(std::move(later)); });
    if (decision.role == SingleInstance::Role::kHandedOver) return 0;
    if (decision.role == SingleInstance::Role::kLoneCopy && !decision.note.empty()) {
      std::fprintf(stderr, "%s: %s; going on as a copy of its own\n", name.c_str(),
                   decision.note.c_str());
    }
    impl_->instance = std::move(decision.receiver);
  }

  std::vector<char*> name_only = {name.data(), nullptr};
  int gtk_argc = 1;
  char** gtk_argv = name_only.data();
  prepare_toolkit_environment();
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) return fail("cannot open the display");
  // Uniqueness is decided above; the GApplication itself never owns the name.
  impl_->application =
      gtk_application_new(impl_->settings.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  g_signal_connect(impl_->application, "activate", G_CALLBACK(&Impl::on_activate), impl_.get());
  impl_->running = true;
  name_only = {name.data(), nullptr};
  int status = g_application_run(G_APPLICATION(impl_->application), 1, name_only.data());
  impl_->running = false;
  impl_->instance.reset();
  if (!impl_->started) return status;
  return impl_->exit_status;
}

AppWindow* DesktopApp::window(std::string_view label) {
  auto it = impl_->windows.find(label);
  if (it == impl_->windows.end() || !it->second->gtk_window()) return nullptr;
  return it->second.get();
}

void DesktopApp::exit(int status) {
  if (!impl_->running || !impl_->application) {
    // No loop to return from: end here. std::_Exit, as in fatal(): worker
    // threads may still run, and static destructors would pull their objects
    // away from under them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  impl_->exit_status = status;
  g_application_quit(G_APPLICATION(impl_->application));
}

const RgbaImage* DesktopApp::default_window_icon() const {
  return impl_->settings.icon ? &*impl_->settings.icon : nullptr;
}

void DesktopApp::emit(std::string_view event, const std::string& payload_json) {
  for (auto& [label, window] : impl_->windows) {
    for (auto& delivery : window->events().deliveries(event, payload_json)) {
      std::string out;
      JsonWriter(out)
          .begin_object()
          .key("kind").string("callback")
          .key("id").uinteger(delivery.callback)
          .key("value").raw(delivery.value_json)
          .end_object();
      window->send_to_page(out);
    }
  }
}


GDBusConnection* DesktopApp::dbus_connection() const {
  return impl_->application ? g_application_get_dbus_connection(G_APPLICATION(impl_->application))
                            : nullptr;
}

void DesktopApp::post(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        guarded_callback("posted work", [&] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace qd
