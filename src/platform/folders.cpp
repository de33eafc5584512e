/*
 * Resolves the per-user XDG folders from the environment, each falling back to a folder under HOME
 * and then to the temporary folder.
 */
#include "platform/folders.h"

#include <cstdlib>
#include <string>

namespace qd {

namespace {

// The variable's value when it names a folder (a non-empty absolute path).
const char* folder_variable(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or relative value, such as "tmp", counts as no folder.
  return (value != nullptr && value[0] == '/') ? value : nullptr;
}

std::filesystem::path xdg_folder(const char* variable, const char* home_relative) {
  if (const char* value = folder_variable(variable)) return value;
  if (const char* home = folder_variable("HOME"))
    return std::filesystem::path(home) / home_relative;
  // Neither variable names a folder, so the temporary folder stands in.
  return temp_folder();
}

}  // namespace

std::filesystem::path temp_folder() {
  if (const char* value = folder_variable("TMPDIR")) return value;
  // Reached when TMPDIR is unset, empty or relative.
  return "/tmp";
}

std::filesystem::path config_folder() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }
std::filesystem::path data_folder() { return xdg_folder("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path cache_folder() { return xdg_folder("XDG_CACHE_HOME", ".cache"); }

}  // namespace qd
