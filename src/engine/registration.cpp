#include "engine/registration.h"

#include "platform/folders.h"

namespace qd {

std::filesystem::path registration_path() {
  return config_folder() / "quorin-companion" / "registration.json";
}

std::filesystem::path log_path_file() {
  return registration_path().replace_filename("log-path.json");
}

// Placeholders until the stored-file layer lands.
Status save_registration(const std::filesystem::path&, const DivedizizRegistration&) {
  return fail("not built yet");
}
Status save_log_path(const std::filesystem::path&, const std::string&) { return fail("not built yet"); }
std::optional<DivedizizRegistration> read_registration(const std::filesystem::path&) { return std::nullopt; }
std::optional<std::filesystem::path> read_log_path(const std::filesystem::path&) { return std::nullopt; }

}  // namespace qd
