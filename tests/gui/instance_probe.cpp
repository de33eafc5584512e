// A small program over the web-view shell for the single-instance test: its
// page records, through set_log_path, that it loaded and every pairing link it
// is given (current at load, or handed over later), and then starts a slow
// claim_pairing, so that the command thread is busy while later launches hand
// their command lines over. Lines go to $QD_PROBE_RECORD.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/desktop/desktop_app.h"
#include "platform/desktop/toolkit_environment.h"
#include "shell/assembly.h"
#include "shell/command_thread.h"
#include "shell/dispatch.h"

namespace {

// Serializes appends so lines from different threads (command bodies and the second-launch
// callback) do not interleave in the record file.
std::mutex record_mutex;

void record(const std::string& line) {
  std::lock_guard lock(record_mutex);
  // The file is opened in append mode for every line and closed when `out` ends, so each line is
  // written out before record returns.
  std::ofstream out(std::getenv("QD_PROBE_RECORD"), std::ios::app);
  out << line << '\n';
}

// The page reuses set_log_path as its logging channel: each call's path is written as a line, for
// example "loaded", or "link " followed by the link.
const char kPage[] = R"(<!doctype html><html><head><meta charset="UTF-8"></head><body><script>
  const bridge = window.__QUORIN_BRIDGE__;
  const seen = (links) => { for (const link of links || []) bridge.invoke('set_log_path', { path: 'link ' + link }); };
  bridge.invoke('set_log_path', { path: 'loaded' });
  bridge.invoke('plugin:deep-link|get_current', {}).then(seen);
  bridge.invoke('plugin:event|listen', { event: 'deep-link://new-url', target: { kind: 'Any' },
      handler: bridge.registerCallback((event) => seen(event.payload)) })
    .then(() => bridge.invoke('claim_pairing', { serverUrl: 'u', pairingCode: 'c' }));
</script></body></html>)";

}  // namespace

int main(int argc, char** argv) {
  qd::prepare_toolkit_environment();
  qd::DesktopApp app;
  // Called in the running instance when a later launch hands over its command line; only the
  // argument count and working directory are recorded.
  app.enable_single_instance(
      [](qd::DesktopApp&, const std::vector<std::string>& args, const std::string& cwd) {
        record("second launch with " + std::to_string(args.size()) + " arguments from " + cwd);
      });
  app.enable_dialogs();
  app.enable_deep_links();
  app.store().manage(std::make_shared<qd::DivedizizState>());
  // Answers computed on the command thread are posted back to the application's loop.
  qd::CommandThread commands(
      [&app](qd::CommandThread::Answer answer) { app.post(std::move(answer)); });
  qd::CommandBodies bodies;
  // Fixed answers: status is empty, and set_log_path only records its path.
  bodies.status = [](qd::DivedizizState&) { return qd::DivedizizStatus{}; };
  bodies.set_log_path = [](const std::string& path, qd::DivedizizState&) -> qd::Status {
    record(path);
    return {};
  };
  bodies.claim_pairing = [](const std::string&, const std::string&,
                            qd::DivedizizState&) -> qd::Status {
    record("claim started");
    // The sleep keeps the command thread busy for the number of seconds given in
    // QD_PROBE_SLOW_SECONDS, so that later launches arrive while a command is still running.
    std::this_thread::sleep_for(
        std::chrono::seconds(std::atoi(std::getenv("QD_PROBE_SLOW_SECONDS"))));
    record("claim done");
    return {};
  };
  app.set_command_dispatcher(
      [&](qd::Invocation& call) { return qd::dispatch_command(call, commands, bodies); });
  // Non-local calls are refused; names starting with "plugin:" go to the built-in facilities and
  // all others go to the command dispatcher.
  app.set_access_check(
      [](std::string_view command, std::string_view, std::string_view, bool local) {
        if (!local) return qd::CallRoute::kRefused;
        return command.starts_with("plugin:") ? qd::CallRoute::kFacility : qd::CallRoute::kCommand;
      },
      nullptr);

  qd::ShellSettings settings;
  // The test supplies the identifier, so the launches it starts for one run all use the same one.
  settings.identifier = std::getenv("QD_PROBE_ID");
  settings.product_name = "Instance Probe";
  settings.window = {"main", "index.html", "Instance Probe", 520, 510, false, true, true};
  settings.bridge = qd::page_bridge_settings();
  settings.hand_over_interface = qd::kHandOverInterface;
  settings.pages = [](std::string_view path) -> std::optional<qd::PageFile> {
    if (path != "/index.html") return std::nullopt;
    return qd::PageFile{kPage, "text/html"};
  };
  // Only arguments with the companion scheme prefix count as links, and they are passed on
  // unchanged.
  settings.accepts_link = [](std::string_view arg) -> std::optional<std::string> {
    if (!arg.starts_with("quorin-companion:")) return std::nullopt;
    return std::string(arg);
  };
  qd::Result<int> status = app.run(argc, argv, settings);
  if (!status) {
    std::fprintf(stderr, "error while running the probe: %s\n", status.error().c_str());
    // 101 marks a failure of run itself, apart from any status the loop returns.
    return 101;
  }
  return *status;
}
