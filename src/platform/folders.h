// Per-user folders of the Linux desktop.
//
// config_folder(): $XDG_CONFIG_HOME, else $HOME/.config; when neither names a
// folder, the temporary folder ($TMPDIR, else /tmp). data_folder() and
// cache_folder() follow the same rule with $XDG_DATA_HOME (.local/share) and
// $XDG_CACHE_HOME (.cache). The environment is read anew at every call.
#pragma once

#include <filesystem>

namespace qd {

std::filesystem::path config_folder();
std::filesystem::path data_folder();
std::filesystem::path cache_folder();
std::filesystem::path temp_folder();

}  // namespace qd
