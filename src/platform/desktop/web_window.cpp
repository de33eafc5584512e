/*
 * Builds a GTK window holding one WebKit view, serves the view's pages from a custom URI scheme
 * through the `pages_` callback, and carries messages between the page and a host. `build` must
 * run first: it sets up the web context, the scheme handler, the two injected scripts, the message
 * handler, the view and the window, in that order. A page call goes from `on_script_message`
 * through `handle_message`, which keeps WebKit's reply under a fresh key in `pending_` and hands
 * an Invocation to `host_.route`. The Invocation's Reply reaches `answer` only while `alive_`
 * still points at the window. A committed load or a dead web process clears `pending_` and
 * `events_`, so replies meant for an older document are dropped.
 */
#include "platform/desktop/web_window.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "platform/desktop/bridge_scripts.h"
#include "platform/desktop/guarded_callback.h"
#include "platform/desktop/page_origin.h"
#include "platform/desktop/webkit_allocator.h"
#include "platform/folders.h"
#include "platform/json_writer.h"

namespace qd {

namespace {

// Joins the origin and a relative path with exactly one slash when the path lacks one:
// "index.html" and "/index.html" both give origin + "/index.html", and an empty path gives origin
// + "/".
std::string page_url(const std::string& origin, const std::string& relative) {
  std::string url = origin;
  if (relative.empty() || relative.front() != '/') url += '/';
  url += relative;
  return url;
}

}  // namespace

WebWindow::WebWindow(Host host, std::string label)
    : host_(std::move(host)), label_(std::move(label)) {}

Status WebWindow::show() {
  thread_.check("WebWindow::show");
  // `window_` becomes null once GTK destroys the window (see `on_destroy`), so showing it again
  // fails instead of touching a dead widget.
  if (!window_) return fail("the window no longer exists");
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

Status WebWindow::hide() {
  thread_.check("WebWindow::hide");
  if (!window_) return fail("the window no longer exists");
  gtk_widget_hide(GTK_WIDGET(window_));
  release_webkit_free_memory();  // what the shown page freed
  return {};
}

// False before `build` and after the window is destroyed, since `window_` is null in both cases.
bool WebWindow::is_visible() const {
  return window_ && gtk_widget_get_visible(GTK_WIDGET(window_));
}

// Compares the view's current URI, not the start URL, so it turns false after a navigation to
// another allowed address.
bool WebWindow::shows_page_origin() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri && is_page_origin(uri, origin_);
}

WebWindow::~WebWindow() {
  // Nulling the shared pointer first makes every Reply closure still held by the host return
  // without touching this object.
  thread_.check("WebWindow is dropped");
  *alive_ = nullptr;
  // Dropping the pending entries releases their reply and context references before the view goes.
  pending_.clear();
  // Handlers are disconnected before the widget is destroyed, and `window_` is nulled, so
  // `on_destroy` does not run into an object being dropped.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    GtkWidget* widget = GTK_WIDGET(window_);
    window_ = nullptr;
    gtk_widget_destroy(widget);
  }
  // The content manager can outlive this object, so its message signal must stop reaching it.
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

Status WebWindow::build(GtkApplication* application, const ShellSettings& settings) {
  thread_.check("WebWindow::build");
  const WindowSettings& def = settings.window;
  pages_ = settings.pages;
  bridge_ = settings.bridge;
  origin_ = page_origin(bridge_.scheme);

  std::filesystem::path data = settings.web_data_folder;
  std::filesystem::path cache = settings.web_cache_folder;
  // An empty folder in the settings falls back to the user's data or cache folder, in a subfolder
  // named by the identifier.
  if (data.empty()) data = data_folder() / settings.identifier;
  if (cache.empty()) cache = cache_folder() / settings.identifier;
  GPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
  // One small page that never browses: keep WebKit's memory caches small.
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // No destroy notify is given; the scheme handler receives this raw pointer on every request.
  webkit_web_context_register_uri_scheme(context_.get(), bridge_.scheme.c_str(),
                                         &WebWindow::on_scheme_request, this, nullptr);

  content_.reset(webkit_user_content_manager_new());
  std::string allowed = origin_ + "/*";
  const gchar* allow[] = {allowed.c_str(), nullptr};
  WebKitUserScript* page_script = webkit_user_script_new(
      page_bridge_script(bridge_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  // The relay runs in the separate script world `bridge_.world`, while the page script runs in the
  // page's own world.
  WebKitUserScript* relay = webkit_user_script_new_for_world(
      relay_script(bridge_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, bridge_.world.c_str(), allow, nullptr);
  // The relay first, so that it listens before the page can call.
  webkit_user_content_manager_add_script(content_.get(), relay);
  webkit_user_content_manager_add_script(content_.get(), page_script);
  // Once added, the scripts are held by the content manager, so the local references can go.
  webkit_user_script_unref(relay);
  webkit_user_script_unref(page_script);
  // Registered in `bridge_.world`, so only the relay script in that world can post to this
  // handler.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content_.get(), bridge_.handler.c_str(), bridge_.world.c_str())) {
    return fail("cannot register the script message handler");
  }
  // The detailed signal name delivers only messages sent to `bridge_.handler`.
  std::string signal = "script-message-with-reply-received::" + bridge_.handler;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(&WebWindow::on_script_message), this);

  // The settings go in with the view, so that its first page never sees
  // the defaults.
  GPtr<WebKitSettings> web_settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(web_settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(web_settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings.get(), FALSE);
  // A static page needs no compositor: painting on the CPU into shared memory
  // spares the GL stack (and its threads) in both processes.
  webkit_settings_set_hardware_acceleration_policy(web_settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // `view_` is a plain pointer; the window takes ownership of the view when it is added to it
  // below.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                       "user-content-manager", content_.get(), "settings",
                                       web_settings.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&WebWindow::on_web_process_terminated), this);

  GtkWidget* window = gtk_application_window_new(application);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, def.title.c_str());
  // A window that cannot be resized takes the size its content asks for.
  gtk_widget_set_size_request(GTK_WIDGET(view_), def.width, def.height);
  gtk_window_set_default_size(window_, def.width, def.height);
  gtk_window_set_resizable(window_, def.resizable ? TRUE : FALSE);
  // An icon is used only when its size is positive and its byte count matches width*height*4 (a
  // 16x16 icon needs 1024 bytes); otherwise the window gets no icon and no error.
  if (settings.icon && settings.icon->width > 0 && settings.icon->height > 0 &&
      settings.icon->pixels.size() ==
          static_cast<std::size_t>(settings.icon->width) * settings.icon->height * 4) {
    // g_bytes_new copies the pixels, so the settings' vector need not outlive the pixbuf.
    GBytes* bytes = g_bytes_new(settings.icon->pixels.data(), settings.icon->pixels.size());
    GPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   settings.icon->width, settings.icon->height,
                                                   settings.icon->width * 4));
    g_bytes_unref(bytes);
    gtk_window_set_icon(window_, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view_));
  g_signal_connect(window, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);

  // Kept so that a reload after a web process dies returns to the start page, not to wherever the
  // view went.
  start_url_ = page_url(origin_, def.url);
  webkit_web_view_load_uri(view_, start_url_.c_str());
  // The view is shown even when the window stays hidden, so it appears as soon as the window is
  // shown.
  gtk_widget_show(GTK_WIDGET(view_));
  if (def.visible) {
    gtk_widget_show(window);
    if (def.focus) gtk_window_present(window_);
  }
  return {};
}

// The entry is erased before replying, so a second answer for the same key, or one for a key
// cleared by `forget_document`, does nothing.
void WebWindow::answer(std::uint64_t key, const std::string& message_json) {
  thread_.check("a page call is answered");
  auto found = pending_.find(key);
  if (found == pending_.end()) return;  // made for an earlier document
  PendingReply pending = std::move(found->second);
  pending_.erase(found);
  // The reply reaches the page as a JSON text in a string, which the bridge script is left to
  // parse.
  GPtr<JSCValue> value(jsc_value_new_string(pending.context.get(), message_json.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

void WebWindow::send_to_page(const std::string& message_json) {
  thread_.check("WebWindow::send_to_page");
  if (!view_) return;
  // Evaluated in the relay's world with no completion callback, so the script's result and errors
  // are not seen here.
  std::string script = relay_call(bridge_, message_json);
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                      bridge_.world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  // A non-string message, or one that `handle_message` drops, stays unanswered here.
  guarded_callback("page call", [&] {
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    static_cast<WebWindow*>(self)->handle_message(message, reply, jsc_value_get_context(value));
  });
  // A message left unanswered here is answered with undefined by WebKit.
  return TRUE;
}

void WebWindow::handle_message(const std::string& text, WebKitScriptMessageReply* reply,
                               JSCContext* context) {
  // Parsing without exceptions: malformed text yields a discarded value, which fails the object
  // test below.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return;
  auto id = message.find("id");
  auto cmd = message.find("cmd");
  // A call needs an unsigned numeric "id" and a string "cmd"; anything else is dropped and left to
  // WebKit's undefined reply.
  if (id == message.end() || !id->is_number_unsigned() || cmd == message.end() ||
      !cmd->is_string()) {
    return;
  }
  std::uint64_t call_id = id->get<std::uint64_t>();
  // The internal key is separate from the page's call id, so a page id reused by a later document
  // cannot answer an older pending reply.
  std::uint64_t key = next_key_++;
  pending_.emplace(key, PendingReply{ReplyRef(webkit_script_message_reply_ref(reply)),
                                     GPtr<JSCContext>(JSC_CONTEXT(g_object_ref(context)))});
  // The Reply may run after the window is dropped; the weak pointer and its null check then make
  // it do nothing.
  std::weak_ptr<WebWindow*> alive = alive_;
  Invocation call;
  call.command = cmd->get<std::string>();
  call.window_label = label_;
  call.webview_label = label_;
  call.store = host_.store;
  // The reply has the form {"kind":"reply","id":7,"ok":true,"value":...}; `json` is written in as
  // given, so it must already be JSON text.
  call.reply = Reply([alive, key, call_id](bool ok, std::string json) {
    auto window = alive.lock();
    if (!window || !*window) return;
    std::string out;
    JsonWriter(out)
        .begin_object()
        .key("kind")
        .string("reply")
        .key("id")
        .uinteger(call_id)
        .key("ok")
        .boolean(ok)
        .key("value")
        .raw(json)
        .end_object();
    (*window)->answer(key, out);
  });
  // "raw" wins over "args". Only unsigned entries below 256 are kept: [1, 300, -2, 4] gives the
  // bytes {1, 4}, and a non-array "raw" gives no bytes.
  if (auto raw = message.find("raw"); raw != message.end()) {
    std::vector<std::uint8_t> bytes;
    if (raw->is_array()) {
      for (const auto& b : *raw) {
        if (b.is_number_unsigned() && b.get<std::uint64_t>() < 256)
          bytes.push_back(b.get<std::uint8_t>());
      }
    }
    call.body.raw = std::move(bytes);
  } else if (auto args = message.find("args"); args != message.end()) {
    call.body.json = std::move(*args);
  } else {
    // A call without "args" still gets an empty JSON object as its body.
    call.body.json = nlohmann::json::object();
  }
  host_.route(*this, std::move(call));
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self) {
  // Requests for a new window are always refused.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decision types, such as responses, are left to WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && navigation_allowed(uri, static_cast<WebWindow*>(self)->origin_)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Runs on every finished load, reloads included, not only the first.
  if (event == WEBKIT_LOAD_FINISHED) settle_webkit_allocator();  // start-up's churn is over
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // A committed load means a new document, so calls still pending from the old one can never be
  // answered.
  static_cast<WebWindow*>(self)->forget_document();
}

void WebWindow::forget_document() {
  pending_.clear();
  events_.clear();
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  window->thread_.check("the web view's termination");
  // The document is gone with its process: its calls are never answered and
  // its listeners are gone.
  window->forget_document();
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was terminated"
                                                                       : "crashed";
  // `reloads_` limits reloads to `kPageReloads.count` within `kPageReloads.span`; past that the
  // page stays unloaded, and `reloads_given_up_` makes the notice print only once.
  if (!window->reloads_.allow(g_get_monotonic_time())) {
    if (!window->reloads_given_up_) {
      window->reloads_given_up_ = true;
      std::fprintf(stderr,
                   "the page's web process %s again; %d reloads within %lld s, the page is not "
                   "loaded again\n",
                   why, kPageReloads.count,
                   static_cast<long long>(kPageReloads.span / std::chrono::seconds(1)));
      std::fflush(stderr);
    }
    return;
  }
  std::fprintf(stderr, "the page's web process %s; loading the page again\n", why);
  std::fflush(stderr);
  // Reloads the start URL; `view_` is null if the window has already been destroyed.
  if (window->view_) webkit_web_view_load_uri(window->view_, window->start_url_.c_str());
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  WindowEvent event{WindowEvent::Kind::kCloseRequested};
  window->tell_host(event);
  // The host can prevent the close through the event; returning TRUE stops GTK from destroying the
  // window.
  return event.close_prevented() ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  // The null check makes the event fire at most once; the destructor path nulls `window_` and
  // disconnects first, so it never reports here.
  if (!window->window_) return;
  window->window_ = nullptr;
  // The view is destroyed along with the window that owns it.
  window->view_ = nullptr;
  WindowEvent event{WindowEvent::Kind::kDestroyed};
  window->tell_host(event);
}

void WebWindow::tell_host(WindowEvent& event) {
  if (host_.on_event) guarded_callback("window event", [&] { host_.on_event(*this, event); });
}

// Files are served only for URIs of the page origin that have a path, and only when a `pages_`
// callback exists; everything else gets an empty 404 response.
void WebWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* window = static_cast<WebWindow*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageFile> file;
  if (uri && is_page_origin(uri, window->origin_) && path && window->pages_) {
    guarded_callback("page file", [&] { file = window->pages_(path); });
  }
  if (!file) {
    GPtr<GInputStream> empty(g_memory_input_stream_new());
    GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
    return;
  }
  // The file's bytes move into a heap string that the GBytes frees when its last reference drops,
  // so the content is not copied again.
  auto* bytes_owner = new std::string(std::move(file->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(),
      [](gpointer owner) { delete static_cast<std::string*>(owner); }, bytes_owner);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);  // the stream holds them
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), file->media_type.c_str());
  // The Content-Type is also set as an HTTP header on the response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", file->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace qd
