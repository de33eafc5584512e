// The program's entry: the engine first, then the desktop application around
// its shared state, the compiled-in configuration built on its own thread, and
// the event loop until "Quit" (status 0) or a hand-over to the running copy
// (status 0). Start-up failures end the process with status 101 (qd::fatal).
// Every end goes through end_process: the engine's workers are stopped within
// a short bound, and no exit handler runs under a thread still working.
#include <memory>
#include <optional>

#include "engine/start.h"
#include "platform/desktop/desktop_app.h"
#include "platform/desktop/toolkit_environment.h"
#include "platform/fatal.h"
#include "platform/process_end.h"
#include "shell/access.h"
#include "shell/assembly.h"
#include "shell/command_thread.h"
#include "shell/config.h"
#include "shell/dispatch.h"
#include "shell/tray.h"
#include "shell/window_events.h"

namespace {

// Assembles the application around the engine's state and runs it. The
// application has cleaned up its own objects when this returns the status.
int run_application(int argc, char** argv, const qd::StateHandle& state) {
  qd::DesktopApp app;
  app.enable_single_instance(
      [](qd::DesktopApp&, const std::vector<std::string>&, const std::string&) {});
  app.enable_dialogs();
  app.enable_deep_links();
  app.store().manage(state);
  auto commands = std::make_shared<qd::CommandThread>(
      [](qd::CommandThread::Answer answer) { qd::DesktopApp::post(std::move(answer)); });
  app.set_command_dispatcher(
      [commands](qd::Invocation& call) { return qd::dispatch_command(call, *commands); });
  app.set_setup_hook(qd::build_tray);
  app.set_window_event_handler(qd::handle_close_request);
  app.set_access_check(qd::route_call, qd::refusal_text);

  std::optional<qd::Result<qd::AppConfig>> config;
  if (!qd::run_on_config_thread([&] { config.emplace(qd::build_app_config()); })) {
    qd::fatal("unable to create thread with 8MiB stack");
  }
  if (!config || !*config) {
    qd::fatal("the generated configuration failed while it was being created: " +
              (config ? config->error() : std::string("no result")));
  }

  qd::Result<int> status = app.run(argc, argv, qd::shell_settings(**config));
  if (!status) qd::fatal("error while running " + (*config)->product_name + ": " + status.error());
  return *status;
}

}  // namespace

int main(int argc, char** argv) {
  qd::prepare_toolkit_environment();  // before any thread starts
  qd::Engine engine = qd::start_pairing_service();
  qd::end_process(run_application(argc, argv, engine.state()));
}
