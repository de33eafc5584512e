// The web-view shell in a real window: Xvfb, a session bus of its own and
// WebKitGTK. Each test runs one application; its body runs in the set-up hook
// and pumps the event loop while it waits.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/desktop/desktop_app.h"
#include "platform/desktop/toolkit_environment.h"
#include "platform/desktop/webkit_allocator.h"
#include "shell/assembly.h"
#include "shell/command_thread.h"
#include "shell/dispatch.h"
#include "shell/window_events.h"
#include "support/loopback.h"
#include "support/page_eval.h"
#include "support/scratch_dir.h"
#include "x11_hints.h"

namespace qd {
namespace {

// The toolkit's switches, set as `main` sets them: before any thread starts.
[[maybe_unused]] const bool kToolkitEnvironment = (prepare_toolkit_environment(), true);

using nlohmann::json;
using Clock = std::chrono::steady_clock;

using test::page_eval;
using test::pump_for;
using test::pump_until;

// The main page loads app.js as a module and collects the JSON messages that child frames post
// into window.frameReports, which the sandboxed-frame test reads.
const char kIndex[] = R"(<!doctype html><html><head><meta charset="UTF-8"><title>t</title>
<script type="module" src="/assets/app.js"></script></head><body>
<script>
  window.frameReports = [];
  window.addEventListener('message', (e) => window.frameReports.push(JSON.parse(e.data)));
</script>
<p id="p">page</p></body></html>)";

// Records the bridge's type at the time the module runs, so "object" shows the bridge existed
// before module scripts ran.
const char kModule[] = "window.moduleRan = typeof window.__QUORIN_BRIDGE__;";

// A frame from the shell's own files but sandboxed, so of an opaque origin: it
// tries every road to the native handler it could see.
const char kFrame[] = R"(<!doctype html><html><body><script>
  const report = {};
  report.bridge = typeof window.__QUORIN_BRIDGE__;
  report.handler = typeof (window.webkit && window.webkit.messageHandlers &&
                           window.webkit.messageHandlers.quorinBridge);
  const call = (id) => new CustomEvent('quorin-bridge:call',
      { detail: JSON.stringify({ id, cmd: 'probe', args: {} }) });
  document.dispatchEvent(call(900));
  try { parent.document.dispatchEvent(call(901)); report.parentDocument = 'reached'; }
  catch (e) { report.parentDocument = 'blocked'; }
  try { parent.__QUORIN_BRIDGE__.invoke('probe', {}); report.parentBridge = 'reached'; }
  catch (e) { report.parentBridge = 'blocked'; }
  try { window.webkit.messageHandlers.quorinBridge.postMessage('{"id":902,"cmd":"probe"}');
        report.post = 'reached'; } catch (e) { report.post = 'blocked'; }
  parent.postMessage(JSON.stringify(report), '*');
</script></body></html>)";

// A plain HTTP server on 127.0.0.1 that answers every request with a page
// trying to reach the bridge, and counts the requests.
class LoopbackServer {
 public:
  // port_ is handed to test::bind_loopback and port() reports it afterwards; the EXPECT only flags
  // a failed bind and does not stop the thread from starting.
  LoopbackServer() {
    fd_ = test::bind_loopback(port_, 8);
    EXPECT_GE(fd_, 0);
    // Serves one connection at a time until accept fails, which the destructor brings about by
    // shutting down and closing the socket.
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        // Counted as soon as a connection is accepted, before anything is read, so even a
        // connection that sends nothing counts.
        ++requests_;
        char buffer[4096];
        (void)::recv(client, buffer, sizeof buffer, 0);
        std::string body = kFrame;
        std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
        (void)::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  // Shutting down the listening socket wakes the blocked accept, so the thread returns and join
  // does not hang.
  ~LoopbackServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  // Atomic because the server thread increments it while the test thread reads it.
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// Builds the shell settings for one run: pages come from an in-memory table, links need the
// companion scheme prefix, and web data lives under the given profile.
ShellSettings test_settings(const std::filesystem::path& profile) {
  ShellSettings settings;
  settings.identifier = "com.velkan.quorin.shell-window-test";
  settings.product_name = "Shell Test";
  settings.window = {"main", "index.html", "Quorin Divediziz", 520, 510, false, true, true};
  settings.bridge = page_bridge_settings();
  settings.pages = [](std::string_view path) -> std::optional<PageFile> {
    // The transparent comparator lets find take the string_view path without building a
    // std::string.
    static const std::map<std::string, PageFile, std::less<>> files = {
        {"/index.html", {kIndex, "text/html"}},
        {"/assets/app.js", {kModule, "text/javascript"}},
        {"/frame.html", {kFrame, "text/html"}},
    };
    auto it = files.find(path);
    // Any path not in the table yields nullopt; the navigation test sees such a path as a 404.
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes, all zero to start with.
  RgbaImage icon{32, 32, std::vector<std::uint8_t>(4096, 0)};
  // Sets only the alpha byte of each pixel to 255, giving an opaque black icon; the window test
  // checks its width of 32.
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) icon.pixels[i + 3] = 255;
  settings.icon = icon;
  settings.accepts_link = [](std::string_view arg) -> std::optional<std::string> {
    if (!arg.starts_with("quorin-companion:")) return std::nullopt;
    return std::string(arg);
  };
  // Web data and cache go under the test's scratch profile, so runs do not share storage; the
  // window test checks that one of these folders was created.
  settings.web_data_folder = profile / "data";
  settings.web_cache_folder = profile / "cache";
  return settings;
}

class ShellWindowTest : public ::testing::Test {
 protected:
  // Each command body gives a fixed answer, so the page tests can compare exact JSON.
  ShellWindowTest() {
    store_state_ = std::make_shared<DivedizizState>();
    bodies_.status = [](DivedizizState&) {
      return DivedizizStatus{std::nullopt, false, "Not paired to a Quorin account",
                             "/x/Client.txt"};
    };
    bodies_.set_log_path = [](const std::string&, DivedizizState&) -> Status { return {}; };
    // Sleeps 1500 ms to stand for a slow server, records the URL exactly as received, then fails
    // with a plain sentence; meanwhile the facility call in the bridge test answers first.
    bodies_.claim_pairing = [this](const std::string& url, const std::string&,
                                   DivedizizState&) -> Status {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a slow server
      claimed_url_ = url;
      return fail("The pairing code is invalid or expired.");
    };
  }

  // Runs the application; `body` runs once the window exists, then the
  // application exits with 0.
  void run(const std::function<void(DesktopApp&, WebKitWebView*)>& body,
           std::vector<std::string> args = {"shell-window-test"}, int expected_status = 0) {
    // What the application's store keeps lives as long as the application.
    bool released = false;
    {
      // The application lives only inside this block, so its destruction can be observed by the
      // `released` check after the block.
      DesktopApp app;
      app.enable_dialogs();
      app.enable_deep_links();
      app.store().manage(store_state_);
      CommandThread commands([&app](CommandThread::Answer answer) { app.post(std::move(answer)); });
      // Records every command that reaches the dispatcher, so tests can tell which calls got past
      // the access check.
      app.set_command_dispatcher([&](Invocation& call) {
        seen_.push_back(call.command);
        return dispatch_command(call, commands, bodies_);
      });
      // Close requests go to handle_close_request; the window test expects a close to hide the
      // window, not destroy it.
      app.set_window_event_handler(handle_close_request);
      // Refuses calls that are not local or that come from any window other than "main". Plain
      // names are commands, plugin:window|show is refused, and every other "plugin:" name goes to
      // the facilities. The second lambda builds the refusal text the bridge test expects.
      app.set_access_check(
          [](std::string_view command, std::string_view window, std::string_view, bool local) {
            if (!local || window != "main") return CallRoute::kRefused;
            if (!command.starts_with("plugin:")) return CallRoute::kCommand;
            return command == "plugin:window|show" ? CallRoute::kRefused : CallRoute::kFacility;
          },
          [](std::string_view command) {
            return std::string(command) + " not allowed by the access rules";
          });
      // Runs `body` only after the view has finished loading the shell's index page and the bridge
      // object exists, so every test starts from the same loaded page.
      app.set_setup_hook([&](DesktopApp& a) -> Status {
        AppWindow* window = a.window("main");
        EXPECT_NE(window, nullptr);
        if (window) {
          WebKitWebView* view = window->web_view();
          EXPECT_TRUE(pump_until([&] {
            return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
                   std::string(webkit_web_view_get_uri(view)) ==
                       "quorin-app://localhost/index.html";
          }));
          json ready = page_eval(view, "return typeof window.__QUORIN_BRIDGE__;");
          EXPECT_EQ(ready, "object");
          body(a, view);
        }
        // Exits with 0 only when 0 is expected; otherwise `body` must end the loop itself, as the
        // exit-status test does with 7.
        if (expected_status == 0) a.exit(0);
        return {};
      });
      // The custom deleter sets `released` when the store drops its last reference. The flag must
      // still be false after run returns and true once `app` is destroyed, which shows the store
      // keeps its values for exactly the application's lifetime.
      app.store().manage(std::shared_ptr<bool>(&released, [](bool* flag) { *flag = true; }));
      std::vector<char*> argv;
      // The argv pointers point into `args`, which outlives run.
      for (auto& arg : args) argv.push_back(arg.data());
      Result<int> status =
          app.run(static_cast<int>(argv.size()), argv.data(), test_settings(profile_.path()));
      ASSERT_TRUE(status) << status.error();
      EXPECT_EQ(*status, expected_status);
      EXPECT_FALSE(released);
    }
    EXPECT_TRUE(released);
  }

  // A scratch profile folder for each test, used for web data, cache and the file-dialog log.
  test::ScratchDir profile_{"qd-shell-gui"};
  StateHandle store_state_;
  CommandBodies bodies_;
  // Command names in the order they reached the dispatcher.
  std::vector<std::string> seen_;
  std::string claimed_url_;
};

TEST_F(ShellWindowTest, PageCallsCommandsThroughTheBridgeAndGetsTheirJson) {
  run([&](DesktopApp&, WebKitWebView* view) {
    // The module script ran from the shell's origin, after the bridge was there.
    EXPECT_EQ(page_eval(view, "return window.moduleRan;"), "object");
    // Starts three calls without waiting on each, then records the order in which they settle,
    // along with the rejection value and whether it is an Error.
    json order = page_eval(view, R"(
      const bridge = window.__QUORIN_BRIDGE__;
      const order = [];
      const claim = bridge.invoke('claim_pairing', { serverUrl: ' https://q ', pairingCode: 'X' })
          .then((v) => order.push(['claim resolved', v]),
                (e) => order.push(['claim', e, e instanceof Error]));
      const status = bridge.invoke('divediziz_status', {})
          .then((v) => order.push(['status', JSON.stringify(v)]));
      const link = bridge.invoke('plugin:deep-link|get_current', {})
          .then((v) => order.push(['link', v]));
      await Promise.all([claim, status, link]);
      return order;)");
    // The facility answered while the slow pairing still ran; the commands
    // answered in call order; the sentence arrived as a plain string.
    EXPECT_EQ(order, json::parse(R"([
      ["link", null],
      ["claim", "The pairing code is invalid or expired.", false],
      ["status", "{\"serverUrl\":null,\"paired\":false,\"serverStatus\":\"Not paired to a Quorin account\",\"logPath\":\"/x/Client.txt\"}"]
    ])"));
    // The URL reaches the command body untrimmed, leading and trailing spaces included.
    EXPECT_EQ(claimed_url_, " https://q ");

    // Each call probes a different failure: a missing key, a command name that differs only in
    // case, a refused facility, a "plugin:" name the access check passes but no facility has, and
    // raw bytes in place of JSON arguments. The last call succeeds and resolves to null.
    json errors = page_eval(view, R"(
      const bridge = window.__QUORIN_BRIDGE__;
      const reject = (p) => p.then(() => 'resolved', (e) => e);
      return [
        await reject(bridge.invoke('set_log_path', {})),
        await reject(bridge.invoke('Divediziz_status', {})),
        await reject(bridge.invoke('plugin:window|show', {})),
        await reject(bridge.invoke('plugin:event|emit', { event: 'x' })),
        await reject(bridge.invoke('set_log_path', new Uint8Array([1, 2]))),
        await bridge.invoke('set_log_path', { path: '/games/Client.txt' }),
      ];)");
    EXPECT_EQ(errors, json::parse(R"([
      "invalid args `path` for command `set_log_path`: missing required key path",
      "Command Divediziz_status not found",
      "plugin:window|show not allowed by the access rules",
      "Command plugin:event|emit not found",
      "invalid args `path` for command `set_log_path`: the call carried raw bytes, not JSON arguments",
      null
    ])"));
  });
}

TEST_F(ShellWindowTest, AnOtherOriginFrameCannotReachTheHandler) {
  run([&](DesktopApp&, WebKitWebView* view) {
    // allow-scripts without allow-same-origin gives the frame an opaque origin, although its file
    // comes from the shell.
    page_eval(view, R"(
      const frame = document.createElement('iframe');
      frame.setAttribute('sandbox', 'allow-scripts');
      frame.src = '/frame.html';
      document.body.appendChild(frame);)");
    // Waits for the frame's single report, posted once all of its attempts have run.
    ASSERT_TRUE(
        pump_until([&] { return page_eval(view, "return window.frameReports.length;") == 1; }));
    pump_for(std::chrono::milliseconds(500));  // time for any call that got through
    EXPECT_EQ(page_eval(view, "return window.frameReports[0];"), json::parse(R"({
      "bridge": "undefined", "handler": "undefined",
      "parentDocument": "blocked", "parentBridge": "blocked", "post": "blocked"})"));
    // A frame for a remote address (a server on 127.0.0.1) never loads: its
    // navigation is refused before any request is made.
    LoopbackServer server;
    page_eval(view,
              "const remote = document.createElement('iframe'); remote.id = 'remote';"
              "remote.src = 'http://127.0.0.1:" +
                  std::to_string(server.port()) +
                  "/frame';"
                  "document.body.appendChild(remote);");
    // Leaves time for a request to reach the server, if the navigation were allowed.
    pump_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(server.requests(), 0);
    json remote = page_eval(view, R"(
      const w = document.getElementById('remote').contentWindow;
      if (!w) return 'no document';
      try { return w.location.href; } catch (e) { return 'another origin'; })");
    // Depending on timing, the refused frame either has no window or still shows about:blank.
    EXPECT_TRUE(remote == "no document" || remote == "about:blank") << remote;
    // The top page still reaches it.
    EXPECT_EQ(
        page_eval(view,
                  "return await window.__QUORIN_BRIDGE__.invoke('set_log_path', {path: 'p'});"),
        nullptr);
    // Only the top page's call reached the dispatcher; none of the frame's probe calls (ids 900 to
    // 902) did.
    EXPECT_EQ(seen_, std::vector<std::string>{"set_log_path"});
  });
}

TEST_F(ShellWindowTest, NavigationToAnotherOriginIsRefused) {
  run([&](DesktopApp&, WebKitWebView* view) {
    // The marker shows afterwards that no navigation replaced the document.
    page_eval(view, "window.marker = 1;");
    for (const char* target :
         {"http://127.0.0.1:9/", "data:text/html,<p>x</p>", "quorin-app://elsewhere/index.html"}) {
      page_eval(view, std::string("location.href = ") + json(target).dump() + ";");
      pump_for(std::chrono::milliseconds(300));
      EXPECT_STREQ(webkit_web_view_get_uri(view), "quorin-app://localhost/index.html") << target;
    }
    EXPECT_EQ(page_eval(view, "return window.marker;"), 1);  // the same document
    // Unknown paths are not found.
    EXPECT_EQ(page_eval(view, "return (await fetch('/nothing.js')).status;"), 404);
    // The content type comes from the page table entry for app.js.
    EXPECT_EQ(
        page_eval(view,
                  "const r = await fetch('/assets/app.js'); return r.headers.get('content-type');"),
        "text/javascript");
  });
}

TEST_F(ShellWindowTest, EventsReachRegisteredCallbacksAsOneObject) {
  run([&](DesktopApp& app, WebKitWebView* view) {
    // registerCallback turns the function into a handler that listen accepts; listen resolves to
    // the listener id, which unlisten needs later.
    json id = page_eval(view, R"(
      window.got = [];
      const bridge = window.__QUORIN_BRIDGE__;
      const handler = bridge.registerCallback((e) => window.got.push(e));
      return await bridge.invoke('plugin:event|listen',
          { event: 'deep-link://new-url', target: { kind: 'Any' }, handler });)");
    ASSERT_TRUE(id.is_number_unsigned());
    // The payload is JSON text and arrives in the page parsed into an array.
    app.emit("deep-link://new-url", R"(["quorin-companion://pair?a=1"])");
    // An event with no listener is not delivered, so the count must stop at one.
    app.emit("other", "1");
    ASSERT_TRUE(pump_until([&] { return page_eval(view, "return window.got.length;") == 1; }));
    // The callback receives one object holding the event name, the listener id and the parsed
    // payload.
    EXPECT_EQ(page_eval(view, "return window.got[0];"),
              (json{{"event", "deep-link://new-url"},
                    {"id", id},
                    {"payload", {"quorin-companion://pair?a=1"}}}));
    // Unlisten resolves to null, and the next emit at 605 must not reach the callback.
    EXPECT_EQ(page_eval(view,
                        "return await window.__QUORIN_BRIDGE__.invoke('plugin:event|unlisten', "
                        "{event: 'deep-link://new-url', eventId: " +
                            id.dump() + "});"),
              nullptr);
    app.emit("deep-link://new-url", R"(["quorin-companion://pair?a=2"])");
    pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(page_eval(view, "return window.got.length;"), 1);
  });
}

TEST_F(ShellWindowTest, APairingLinkOnTheCommandLineIsTheCurrentLink) {
  run(
      [&](DesktopApp&, WebKitWebView* view) {
        // The link given on the command line passes accepts_link and becomes the current link,
        // returned as a one-element array.
        EXPECT_EQ(page_eval(view,
                            "return await "
                            "window.__QUORIN_BRIDGE__.invoke('plugin:deep-link|get_current', {});"),
                  json::array({"quorin-companion://pair?serverUrl=u&pairingCode=c"}));
      },
      {"shell-window-test", "quorin-companion://pair?serverUrl=u&pairingCode=c"});
}

TEST_F(ShellWindowTest, TheWindowIsBuiltAsDefinedAndAClosingHidesIt) {
  run([&](DesktopApp& app, WebKitWebView* view) {
    AppWindow* window = app.window("main");
    ASSERT_NE(window, nullptr);
    // An unknown window label yields null.
    EXPECT_EQ(app.window("other"), nullptr);
    GtkWindow* gtk = window->gtk_window();
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_STREQ(gtk_window_get_title(gtk), "Quorin Divediziz");
    // The window settings make the window non-resizable.
    EXPECT_FALSE(gtk_window_get_resizable(gtk));
    GdkPixbuf* icon = gtk_window_get_icon(gtk);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
    // Waits until the view itself has the 520 × 510 size from the window settings.
    ASSERT_TRUE(pump_until([&] {
      GtkAllocation allocation;
      gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
      return allocation.width == 520 && allocation.height == 510;
    }));
    // The window manager is told that the client area is 520 x 510 at least
    // and at most, so dragging a border changes nothing.
    SizeBounds bounds;
    // Reads the size hints that the window manager sees, through the x11_hints helper.
    ASSERT_TRUE(wm_size_bounds(gtk, &bounds));
    EXPECT_EQ(std::make_pair(bounds.min_width, bounds.min_height), std::make_pair(520, 510));
    EXPECT_EQ(std::make_pair(bounds.max_width, bounds.max_height), std::make_pair(520, 510));

    page_eval(view, "window.marker = 'kept';");
    gtk_window_close(gtk);  // a close request, as from the close button
    ASSERT_TRUE(pump_until([&] { return !window->is_visible(); }));
    // The same AppWindow is still registered, so show() below brings back the existing page.
    EXPECT_EQ(app.window("main"), window);  // hidden, not destroyed
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk)); }));
    EXPECT_EQ(page_eval(view, "return window.marker;"), "kept");  // the same page
    // The web engine wrote into at least one of the profile folders set in test_settings.
    EXPECT_TRUE(std::filesystem::exists(profile_ / "data") ||
                std::filesystem::exists(profile_ / "cache"));
  });
}

// The switches that keep WebKit's allocator quiet are internal to WebKit: a
// WebKit that no longer has them fails here rather than costing wake-ups
// unseen. The page goes on answering once they are used.
TEST_F(ShellWindowTest, WebKitsAllocatorCanBeSettledAndThePageStillAnswers) {
  run([&](DesktopApp&, WebKitWebView* view) {
    // Both calls must report success; the page must still evaluate script afterwards.
    EXPECT_TRUE(settle_webkit_allocator());
    EXPECT_TRUE(release_webkit_free_memory());
    EXPECT_EQ(page_eval(view, "return String(1 + 1);"), "2");
  });
}

TEST_F(ShellWindowTest, TheLoopEndsWithTheStatusAskedFor) {
  // exit(7) is posted, so it runs on the loop after the setup hook returns; expected_status 7
  // makes run skip its own exit(0).
  run([&](DesktopApp& app, WebKitWebView*) { app.post([&app] { app.exit(7); }); },
      {"shell-window-test"}, 7);
}

// The in-process file chooser that GtkFileChooserNative shows without a portal.
GtkWidget* shown_file_chooser() {
  // Returns the last visible file-chooser dialog among the toplevels, or null. Only the list is
  // freed, because gtk_window_list_toplevels does not add references to the widgets.
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* it = toplevels; it; it = it->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
      found = GTK_WIDGET(it->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(ShellWindowTest, TheFileDialogOffersTheLogFilterAndAnswersAPathOrNull) {
  // Creates a real log file for the dialog to choose.
  std::filesystem::create_directories(profile_ / "logs");
  const std::filesystem::path log = profile_ / "logs" / "Client.txt";
  std::ofstream(log) << "line\n";
  run([&](DesktopApp&, WebKitWebView* view) {
    // The first round cancels and the second accepts, in the same page.
    for (bool accept : {false, true}) {
      // The result is wrapped as {v} or {e}, so `undefined` can only mean the call has not settled
      // yet.
      page_eval(view, R"(
        window.dialogResult = undefined;
        window.__QUORIN_BRIDGE__.invoke('plugin:dialog|open', { options: { multiple: false,
            directory: false, filters: [{ name: 'Path of Exile log', extensions: ['txt'] }] } })
          .then((v) => { window.dialogResult = { v }; }, (e) => { window.dialogResult = { e }; });)");
      GtkWidget* dialog = nullptr;
      ASSERT_TRUE(pump_until([&] { return (dialog = shown_file_chooser()) != nullptr; }));
      GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
      // The dialog carries exactly the one filter the page asked for, under the same name.
      ASSERT_EQ(g_slist_length(filters), 1u);
      EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Path of Exile log");
      g_slist_free(filters);
      if (accept) {
        // Sets the file, then waits until the chooser reports it as chosen before answering.
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), log.c_str());
        ASSERT_TRUE(pump_until([&] {
          gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
          bool ready = chosen && log == chosen;
          g_free(chosen);
          return ready;
        }));
      }
      gtk_dialog_response(GTK_DIALOG(dialog), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
      ASSERT_TRUE(pump_until([&] {
        return !page_eval(view, "return window.dialogResult === undefined;").get<bool>();
      }));
      // A cancel resolves to null instead of rejecting; an accept resolves to the chosen path.
      EXPECT_EQ(page_eval(view, "return window.dialogResult;"),
                (accept ? json{{"v", log.string()}} : json{{"v", nullptr}}));
    }
  });
}

}  // namespace
}  // namespace qd
