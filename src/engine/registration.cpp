/*
 * Reads and writes the two stored files of the companion folder: the registration, whose token is
 * protected and Base64-encoded on write, and the chosen log path. On read, the token text takes
 * one of three ways: it is not in the protected form and is kept as a plain token, it opens to
 * UTF-8 text, or its key cannot be had and the text is kept in `sealed_token`. `open_sealed_token`
 * retries that last case later. The log path is accepted only when its last component is named
 * Client.txt and it names an existing regular file.
 */
#include "engine/registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/ascii.h"
#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/folders.h"
#include "platform/json_reader.h"
#include "platform/json_writer.h"
#include "platform/protection.h"
#include "platform/utf8.h"

namespace qd {

namespace {

constexpr char kMissingFolder[] = "Missing companion configuration directory.";
// The order matters: `parse_registration` takes field 0 as the server URL, 1 as the device id and
// 2 as the token.
constexpr std::array<std::string_view, 3> kRegistrationKeys = {"serverUrl", "deviceId", "token"};

// The whole file, or none on any failure.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string bytes;
  if (read_file(path, bytes) != 0) return std::nullopt;
  return bytes;
}

// The protected token that `text` holds in Base64, opened, or none while its
// key cannot be had (or it opens to bytes that are not text).
std::optional<std::string> open_token(const std::string& text) {
  // Gives none at any of three steps: text that is not Base64, sealed bytes that `unprotect`
  // cannot open, or opened bytes that are not valid UTF-8.
  auto sealed = base64_decode(text);
  if (!sealed) return std::nullopt;
  auto plain = unprotect(token_protection(), *sealed);
  if (!plain || !is_valid_utf8(*plain)) return std::nullopt;
  return plain;
}

// Whether `text` is Base64 of bytes in the protected form, open or not.
bool is_protected_form(const std::string& text) {
  auto bytes = base64_decode(text);
  // Only the form is checked, not whether the key is at hand, so a token whose key is missing
  // still counts as protected and is kept sealed.
  return bytes && protection_key_kind(*bytes).has_value();
}

}  // namespace

const ProtectionSettings& token_protection() {
  // A function-local static is built once, on first call, and C++ makes that first build safe
  // across threads.
  static const ProtectionSettings settings{
      .key_folder = std::filesystem::path("quorin-companion") / "keys",
      .schema = "org.quorin.Companion.TokenKey",
      .item_label = "Quorin Divediziz token key",
      .key_id_salt = "quorin-companion key id:",
  };
  return settings;
}

std::filesystem::path protection_key_file() { return protection_key_file(token_protection()); }

std::filesystem::path registration_path() {
  return config_folder() / "quorin-companion" / "registration.json";
}

std::filesystem::path log_path_file() {
  // Keeps the folder and swaps only the name, so the file sits at
  // .../quorin-companion/log-path.json.
  return registration_path().replace_filename("log-path.json");
}

Status save_registration(const std::filesystem::path& path,
                         const DivedizizRegistration& registration) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return fail(kMissingFolder);
  if (auto made = create_folders(folder); !made) return made;
  std::string stored_token;
  if (registration.sealed_token) {
    // A sealed token cannot be opened to be protected again, so its stored text is written back
    // unchanged rather than lost.
    stored_token = *registration.sealed_token;  // stays as it was sealed
  } else {
    auto sealed = protect(token_protection(), registration.token);
    if (!sealed) return fail(sealed.error());
    stored_token = base64_encode(*sealed);
  }
  std::string json;
  JsonWriter(json)
      .begin_object()
      .key("serverUrl")
      .string(registration.server_url)
      .key("deviceId")
      .string(registration.device_id)
      .key("token")
      .string(stored_token)
      .end_object();
  // The file holds the token, protected or not: only its owner may read it.
  return write_file_atomically(path, json, 0600);
}

Status save_log_path(const std::filesystem::path& file, const std::string& log_path) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) return fail(kMissingFolder);
  if (auto made = create_folders(folder); !made) return made;
  std::string json;
  append_json_string(json, log_path);
  // The file holds no token, so unlike the registration it is not limited to its owner.
  return write_file_atomically(file, json, 0666);
}

std::optional<DivedizizRegistration> parse_registration(std::string_view bytes) {
  auto fields = read_string_record(bytes, kRegistrationKeys);
  if (!fields) return std::nullopt;
  DivedizizRegistration registration;
  registration.server_url = std::move((*fields)[0]);
  registration.device_id = std::move((*fields)[1]);
  std::string& token = (*fields)[2];
  // The form test comes first so that protected text whose key is missing is kept sealed and never
  // taken as a plain token.
  if (!is_protected_form(token)) {
    registration.token = std::move(token);  // stored plainly
  } else if (auto plain = open_token(token)) {
    registration.token = std::move(*plain);
  } else {
    registration.sealed_token = std::move(token);
  }
  return registration;
}

std::optional<DivedizizRegistration> read_registration(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return parse_registration(*bytes);
}

bool open_sealed_token(DivedizizRegistration& registration) {
  // A token that was never sealed is left as it is.
  if (!registration.sealed_token) return true;
  auto plain = open_token(*registration.sealed_token);
  if (!plain) return false;
  registration.token = std::move(*plain);
  // Cleared only after `token` is set, so the registration counts as open from here on.
  registration.sealed_token.reset();
  return true;
}

bool has_client_txt_name(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  return equals_ignoring_ascii_case(name, "client.txt");
}

bool is_existing_file(std::string_view path) {
  // An embedded NUL would cut the string passed to `stat`, which would then test a shorter path.
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat st {};
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> parse_log_path(std::string_view bytes) {
  auto stored = read_json_string(bytes);
  if (!stored || !has_client_txt_name(*stored) || !is_existing_file(*stored)) return std::nullopt;
  return std::filesystem::path(*stored);
}

std::optional<std::filesystem::path> read_log_path(const std::filesystem::path& path) {
  auto bytes = read_whole_file(path);
  if (!bytes) return std::nullopt;
  return parse_log_path(*bytes);
}

}  // namespace qd
