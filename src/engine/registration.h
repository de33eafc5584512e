// The stored registration and log path: `registration.json` and `log-path.json`
// in the configuration folder's "quorin-companion".
//
// `save_registration` is called by the pairing claim (command thread); the two
// readers only by the engine start; `open_sealed_token` by the heartbeat
// thread on its own copy. None of them takes a lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/protection.h"
#include "platform/result.h"

namespace qd {

struct DivedizizRegistration {
  std::string server_url;  // JSON key "serverUrl"
  std::string device_id;   // "deviceId"
  std::string token;       // "token", plain in memory, protected on disk
  // The stored text of a protected token whose key could not be had when it
  // was read (a keyring that unlocks later, a key of another account); `token`
  // is empty meanwhile. A registration with a sealed token authorises no
  // request: the token is never sent, in either form.
  std::optional<std::string> sealed_token = std::nullopt;
  bool operator==(const DivedizizRegistration&) const = default;
};

inline constexpr char kTokenSealedText[] = "The stored device token could not be unlocked.";

// Path of `registration.json`, looked up anew at every call.
std::filesystem::path registration_path();
// Path of `log-path.json`: beside `registration.json`.
std::filesystem::path log_path_file();

// Writes `registration.json` (mode 0600) atomically: temporary file, flush,
// rename. The folder and missing parents are made first; a path without a
// folder part fails with "Missing companion configuration directory.", every
// other failure with the operating system's error text, and the old file
// stays whole.
Status save_registration(const std::filesystem::path& path,
                         const DivedizizRegistration& registration);

// Writes the path as one compact JSON string to `file`, the same way.
Status save_log_path(const std::filesystem::path& file, const std::string& log_path);

// Readers of the engine start: none for every failure, silently. The
// registration is an object with the three keys once each (other members
// skipped) or an array of the three strings. A token in the protected form
// is opened; one whose key cannot be had stays sealed (see `sealed_token`);
// any other text is a plainly stored token, taken as it is. The log path
// must pass the two tests below and comes back exactly as stored.
std::optional<DivedizizRegistration> read_registration(const std::filesystem::path& path);
std::optional<std::filesystem::path> read_log_path(const std::filesystem::path& path);
// The same readers on the file's bytes.
std::optional<DivedizizRegistration> parse_registration(std::string_view bytes);
std::optional<std::filesystem::path> parse_log_path(std::string_view bytes);

// Tries again to open a sealed token; true when the token is open (also when
// it never was sealed). Called by the heartbeat thread before each heartbeat.
bool open_sealed_token(DivedizizRegistration& registration);

// How the program protects the token at rest: its key folder, Secret Service
// schema, item label and key-id salt.
const ProtectionSettings& token_protection();
// The program's fallback key file (the engine start sweeps its temporaries).
std::filesystem::path protection_key_file();

// The path's last component ('/'-separated; a '/' at the very end ignored) is
// exactly "Client.txt" with ASCII letters in any case.
bool has_client_txt_name(std::string_view path);
// The path names an existing regular file, links followed.
bool is_existing_file(std::string_view path);

}  // namespace qd
