#include "engine/commands.h"

#include "platform/json_writer.h"

namespace qd {

std::string status_json(const DivedizizStatus& status) {
  std::string out;
  JsonWriter(out)
      .begin_object()
      .key("serverUrl").optional_string(status.server_url)
      .key("paired").boolean(status.paired)
      .key("serverStatus").string(status.server_status)
      .key("logPath").optional_string(status.log_path)
      .end_object();
  return out;
}

// Placeholders until the commands land.
DivedizizStatus divediziz_status(DivedizizState&) { return {}; }
Status set_log_path(const std::string&, DivedizizState&) { return fail("not built yet"); }

}  // namespace qd
