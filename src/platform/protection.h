// Protection of the device token at rest, for the current user.
//
// `protect` seals bytes with AES-256-GCM under a 32-byte per-user key. The key
// lives in the Secret Service (the default collection, via libsecret) when an
// unlocked one answers on the session bus; otherwise in a key file with mode
// 0600 in a 0700 folder under the data folder. Nothing here ever prompts the
// user, starts a bus or waits long for one: with no session bus address set the
// Secret Service is not tried at all, and every exchange with it is cut off
// after `secret_service_limit` (a few seconds).
//
// A protected blob records which key sealed it:
//   "QDTP" | version 1 | key kind (1 Secret Service, 2 key file) |
//   key id (8 bytes) | nonce (12 bytes) | ciphertext | tag (16 bytes)
// with the header bytes authenticated too. `unprotect` looks only for that key,
// never makes one, and fails cleanly on a blob of another key, a changed byte
// or bytes that are not a blob.
//
// Everything that names the program (the key folder, the Secret Service
// schema and item label, the salt of key ids) comes in a `ProtectionSettings`.
//
// Called by the stored registration's writer (command thread) and reader
// (engine start). Safe to call from any thread; no state is kept between calls.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qd {

enum class ProtectionKeyKind : unsigned char { kSecretService = 1, kKeyFile = 2 };

struct ProtectionSettings {
  // The key file's folder under the data folder, e.g. "app/keys"; the last
  // folder is made 0700, those above it with the umask's mode.
  std::filesystem::path key_folder;
  std::string schema;       // the Secret Service schema of the key item
  std::string item_label;   // the key item's label, as a keyring shows it
  std::string key_id_salt;  // hashed before a key into its id
  // How long one exchange with the Secret Service may take in all; past it the
  // exchange is cut off and the key file serves.
  std::chrono::milliseconds secret_service_limit{5000};
};

// The sealed form of `bytes`; fails with an operating-system error text when
// no key can be had (the key file cannot be made).
Result<std::string> protect(const ProtectionSettings& settings, std::string_view bytes);

// The bytes that `protect` sealed, or none.
std::optional<std::string> unprotect(const ProtectionSettings& settings, std::string_view blob);

// Which kind of key a blob names, or none for bytes that are not a blob.
std::optional<ProtectionKeyKind> protection_key_kind(std::string_view blob);

// Where the fallback key file lives: data folder / key folder / "token.key".
// Looked up anew at every call.
std::filesystem::path protection_key_file(const ProtectionSettings& settings);

}  // namespace qd
