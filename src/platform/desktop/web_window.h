// WebWindow: the one window of the desktop shell, a GtkWindow holding the web
// view, made from the shell settings by DesktopApp.
//
// It owns the view's web context (profile folders, the page scheme that serves
// the embedded files), the two bridge scripts and the native message handler,
// and the navigation rule. A message from the page becomes an Invocation that
// goes to the host's router; its Reply answers the page only while the same
// document is shown, as the reply to the page's message itself (one message
// back to the web process, no script to run). Callbacks of page events travel
// as a script run in the relay's world. The window tells the host's event
// handler when a close is asked for and when it is gone.
//
// When the web process ends (a crash, an out-of-memory kill) the window drops
// the document's unanswered calls and listeners, as at any new document, and
// loads the page again; the page asks for the current pairing link itself once
// loaded. Reloads are bounded (kPageReloads: at most 3 within 60 s), so that a
// web process that dies at every load does not spin: past the bound the window
// says so once on standard error and leaves the page unloaded.
//
// Threads: the event-loop thread only (the thread that made the window; checked
// in Debug and test builds, thread_check.h). Hooks of the host run inside
// guarded_callback (an exception ends the process).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/desktop/event_hub.h"
#include "platform/desktop/invocation.h"
#include "platform/desktop/reload_budget.h"
#include "platform/desktop/shell_types.h"
#include "platform/desktop/state_store.h"
#include "platform/gobject_ptr.h"
#include "platform/thread_check.h"

namespace qd {

class WebWindow final : public AppWindow {
 public:
  // What the window hands on to the application.
  struct Host {
    const StateStore* store = nullptr;
    std::function<void(WebWindow& window, Invocation call)> route;
    WindowEventHandler on_event;  // may be empty
  };

  WebWindow(Host host, std::string label);
  ~WebWindow() override;
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status show() override;
  Status hide() override;
  bool is_visible() const override;
  GtkWindow* gtk_window() const override { return window_; }
  WebKitWebView* web_view() const override { return view_; }

  Status build(GtkApplication* application, const ShellSettings& settings);
  // Whether the view shows a document of the page origin.
  bool shows_page_origin() const;
  // Sends one answer or callback message to the page's bridge.
  void send_to_page(const std::string& message_json);
  EventHub& events() { return events_; }

 private:
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  struct ScriptReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const {
      webkit_script_message_reply_unref(reply);
    }
  };
  using ReplyRef = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;
  // A page message waiting for its answer: WebKit's reply, and the script
  // context in which the answer's text is made, each held by a reference.
  struct PendingReply {
    ReplyRef reply;
    GPtr<JSCContext> context;
  };

  void handle_message(const std::string& text, WebKitScriptMessageReply* reply,
                      JSCContext* context);
  void answer(std::uint64_t key, const std::string& message_json);
  void tell_host(WindowEvent& event);
  // Drops the shown document's unanswered calls and its listeners.
  void forget_document();

  Host host_;
  std::string label_;
  GtkWindow* window_ = nullptr;  // owned by GTK; null once destroyed
  WebKitWebView* view_ = nullptr;
  GPtr<WebKitWebContext> context_;
  GPtr<WebKitUserContentManager> content_;
  // Unanswered page messages by a key of their own, which is never reused;
  // emptied when another document is committed, so that its answers drop.
  std::unordered_map<std::uint64_t, PendingReply> pending_;
  std::uint64_t next_key_ = 0;
  EventHub events_;
  PageLookup pages_;
  PageBridgeSettings bridge_;
  std::string origin_;     // "<scheme>://localhost"
  std::string start_url_;  // the page the window loads, and loads again
  ReloadBudget reloads_{kPageReloads};
  bool reloads_given_up_ = false;
  ThreadCheck thread_;
  // Lets replies made after the window ended drop.
  std::shared_ptr<WebWindow*> alive_ = std::make_shared<WebWindow*>(this);
};

}  // namespace qd
