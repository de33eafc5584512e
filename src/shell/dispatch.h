// The command dispatcher: the one road from the page to the engine's three
// commands, divediziz_status, set_log_path and claim_pairing.
//
// `dispatch_command` runs on the event-loop thread for every call of the
// page that is not a facility's. It matches the name exactly (by its length,
// then one comparison of bytes), takes the text arguments from the call's
// JSON object in table order and the state from the shell's store, and hands
// the body to the command thread (a status query runs at once on the event
// loop when no earlier call waits for its answer); the body's answer comes
// back to the event loop and resolves the call (the status object, or JSON
// null) or rejects it with the body's sentence as a JSON string. An argument
// that cannot be taken rejects the call at once and nothing runs. It returns
// false, without answering, for any other name.
#pragma once

#include <functional>
#include <string>

#include "engine/commands.h"
#include "engine/state.h"
#include "platform/desktop/invocation.h"
#include "platform/result.h"
#include "shell/command_thread.h"

namespace qd {

// The bodies that the dispatcher runs; the engine's own unless a test says
// otherwise.
struct CommandBodies {
  std::function<DivedizizStatus(DivedizizState&)> status;
  std::function<Status(const std::string& path, DivedizizState&)> set_log_path;
  std::function<Status(const std::string& server_url, const std::string& pairing_code,
                       DivedizizState&)>
      claim_pairing;
};

const CommandBodies& engine_command_bodies();

bool dispatch_command(Invocation& call, CommandThread& runner,
                      const CommandBodies& bodies = engine_command_bodies());

}  // namespace qd
