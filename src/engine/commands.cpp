/*
 * Answers the page's status query and its log-path command from the shared state. status_json
 * writes a status as compact JSON, with absent optional values going through optional_string;
 * divediziz_status copies the registration, server status and log path under their locks;
 * set_log_path checks the name and the file, saves the path, and only then hands it over to the
 * state.
 */
#include "engine/commands.h"

#include "engine/poller.h"
#include "engine/registration.h"
#include "platform/json_writer.h"

namespace qd {

std::string status_json(const DivedizizStatus& status) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("serverUrl")
      .optional_string(status.server_url)
      .key("paired")
      .boolean(status.paired)
      .key("serverStatus")
      .string(status.server_status)
      .key("logPath")
      .optional_string(status.log_path)
      .end_object();
  return out;
}

DivedizizStatus divediziz_status(DivedizizState& state) {
  // Nested in the program's lock order, so the three values come from one moment.
  DivedizizStatus status;
  auto registration = state.registration.lock();
  if (registration->has_value()) status.server_url = (*registration)->server_url;
  status.paired = registration->has_value();
  auto server_status = state.server_status.lock();
  status.server_status = *server_status;
  auto log_path = state.log_path.lock();
  if (log_path->path) status.log_path = log_path->path->string();
  return status;
}

Status set_log_path(const std::string& path, DivedizizState& state) {
  // Each check returns before anything is saved, and a failed save returns before the state is
  // touched, so the state only ever learns a path that was stored.
  if (!has_client_txt_name(path)) return fail("Select Path of Exile Client.txt.");
  if (!is_existing_file(path)) return fail("Client.txt could not be read.");
  if (auto saved = save_log_path(log_path_file(), path); !saved) return fail(saved.error());
  hand_over_log_path(state, path);
  return {};
}

}  // namespace qd
