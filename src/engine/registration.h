// The stored registration and log path: `registration.json` and `log-path.json`
// in the configuration folder's "quorin-companion".
//
// `save_registration` is called by the pairing claim (command thread); the two
// readers only by the engine start. None of them takes a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"

namespace qd {

struct DivedizizRegistration {
  std::string server_url;  // JSON key "serverUrl"
  std::string device_id;   // "deviceId"
  std::string token;       // "token", plain in memory, protected on disk
  bool operator==(const DivedizizRegistration&) const = default;
};

// Path of `registration.json`, looked up anew at every call.
std::filesystem::path registration_path();
// Path of `log-path.json`: beside `registration.json`.
std::filesystem::path log_path_file();

// Writes `registration.json` atomically (temporary file, flush, rename); on
// failure the old file stays whole and the text says why.
Status save_registration(const std::filesystem::path& path, const DivedizizRegistration& registration);

// Writes the path as one JSON string to `file`, atomically.
Status save_log_path(const std::filesystem::path& file, const std::string& log_path);

// Readers of the engine start: none for every failure, silently.
std::optional<DivedizizRegistration> read_registration(const std::filesystem::path& path);
std::optional<std::filesystem::path> read_log_path(const std::filesystem::path& path);

}  // namespace qd
