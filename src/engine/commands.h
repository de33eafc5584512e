// The status query and the log-path command that the page calls.
// They run on the command thread, one at a time.
#pragma once

#include <optional>
#include <string>

#include "engine/state.h"
#include "platform/result.h"

namespace qd {

struct DivedizizStatus {
  std::optional<std::string> server_url;
  bool paired = false;
  std::string server_status;
  std::optional<std::string> log_path;
};

// Compact JSON with the keys serverUrl, paired, serverStatus, logPath in this order.
std::string status_json(const DivedizizStatus& status);

DivedizizStatus divediziz_status(DivedizizState& state);
Status set_log_path(const std::string& path, DivedizizState& state);

}  // namespace qd
