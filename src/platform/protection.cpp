#include "platform/protection.h"

#include <fcntl.h>
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/base64.h"
#include "platform/folders.h"
#include "platform/gobject_ptr.h"
#include "platform/mutex.h"
#include "platform/os_error.h"
#include "platform/random.h"

namespace qd {

namespace {

constexpr std::string_view kMagic = "QDTP";
constexpr unsigned char kVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kIdSize = 8;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kHeaderSize = 4 + 1 + 1 + kIdSize + kNonceSize;

constexpr int kNameOwnerTimeoutMs = 3000;
constexpr char kSecretsBusName[] = "org.freedesktop.secrets";
constexpr char kPurposeAttribute[] = "purpose";
constexpr char kPurposeValue[] = "token-protection";

// ---- keys ----

// A short, one-way name for a key, so a blob can say which key sealed it.
std::string key_id(const ProtectionSettings& settings, std::string_view key) {
  std::string input = settings.key_id_salt;
  input.append(key);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha256(), nullptr) != 1 ||
      size < kIdSize) {
    return {};
  }
  return {reinterpret_cast<const char*>(digest), kIdSize};
}

std::optional<std::string> decode_key(std::string_view text) {
  auto key = base64_decode(text);
  if (!key || key->size() != kKeySize) return std::nullopt;
  return key;
}

// ---- the key file ----

// The key file as found: its key, or why there is none. Only a file that was
// read whole and has the wrong size counts as damaged; a file that could not
// be read (say, for want of a descriptor) is never replaced.
struct KeyFileState {
  std::optional<std::string> key;
  int error = 0;  // errno of a failed open or read; ENOENT when there is no file
  bool damaged = false;
};

KeyFileState read_key_file(const ProtectionSettings& settings) {
  KeyFileState state;
  // A key that another account could have placed or read is no key of ours.
  std::string key;
  state.error = read_file(protection_key_file(settings), key,
                          {.limit = kKeySize + 1, .own_regular_file = true});
  if (state.error != 0) return state;
  if (key.size() != kKeySize) {
    state.damaged = true;
    return state;
  }
  state.key = std::move(key);
  return state;
}

// The key file's key, made on first use.
Result<std::string> key_file_key(const ProtectionSettings& settings) {
  const std::filesystem::path file = protection_key_file(settings);
  const std::filesystem::path folder = file.parent_path();
  if (auto made = create_folders(folder.parent_path()); !made) return fail(made.error());
  if (auto made = create_folders(folder, 0700); !made) return fail(made.error());
  // The mode given at creation is narrowed by the umask and not applied at all to
  // a folder that was already there (made by an older copy, or by hand): set it
  // on every use, so the key folder is never readable by another account.
  if (::chmod(folder.c_str(), 0700) != 0) return fail(os_error_text(errno));

  KeyFileState found = read_key_file(settings);
  std::string key = secure_random_bytes(kKeySize);
  if (found.error == ENOENT) {
    bool created = false;
    if (auto written = create_file_exclusively(file, key, 0600, &created); !written) {
      return fail(written.error());
    }
    if (created) return key;
    found = read_key_file(settings);  // another process made it first
  }
  if (found.key) return *found.key;
  if (!found.damaged) return fail(os_error_text(found.error));
  // A damaged key file opens nothing; a fresh key takes its place.
  if (auto written = write_file_atomically(file, key, 0600); !written) {
    return fail(written.error());
  }
  return key;
}

// ---- the Secret Service ----

// The key item's schema; it points into `settings`, which must outlive it.
SecretSchema key_schema(const ProtectionSettings& settings) {
  SecretSchema schema{};
  schema.name = settings.schema.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  schema.attributes[0].name = kPurposeAttribute;
  schema.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  return schema;
}

// Cancels the exchange's calls when it runs past its limit, so that a bus or
// a Secret Service that does not answer cannot hold the caller.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : cancellable_(g_cancellable_new()), watcher_([this, limit] { watch(limit); }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() {
    {
      MutexLock lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    watcher_.join();
    g_object_unref(cancellable_);
  }

  GCancellable* cancellable() const { return cancellable_; }

 private:
  void watch(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    MutexLock lock(mutex_);
    while (!done_) {
      if (!wake_.wait_until(mutex_, deadline)) {
        if (!done_) g_cancellable_cancel(cancellable_);
        return;
      }
    }
  }

  GCancellable* cancellable_;
  Mutex mutex_;
  CondVar wake_;
  bool done_ GUARDED_BY(mutex_) = false;
  std::thread watcher_;
};

struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};

// Whether a session bus address is set. Without one the Secret Service is
// never tried: asking GIO for the bus could launch one.
bool session_bus_named() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address != nullptr && address[0] != '\0';
}

// The Secret Service, if one is running on a session bus that is already
// there. Never starts a bus or the service (no auto-launch, no activation).
GPtr<SecretService> open_secret_service(GCancellable* cancellable) {
  if (!session_bus_named()) return nullptr;
  GError* error = nullptr;
  GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, cancellable, &error));
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  // The shared connection would otherwise end the process when the bus goes.
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kSecretsBusName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kNameOwnerTimeoutMs, cancellable, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (!owned) return nullptr;
  GPtr<SecretService> service(
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error));
  g_clear_error(&error);
  return service;
}

std::unique_ptr<GHashTable, HashTableUnref> key_attributes(const SecretSchema& schema) {
  return std::unique_ptr<GHashTable, HashTableUnref>(
      secret_attributes_build(&schema, kPurposeAttribute, kPurposeValue, nullptr));
}

// Every readable key in unlocked collections. Locked items are left locked.
std::vector<std::string> secret_service_keys(const ProtectionSettings& settings,
                                             SecretService* service, GCancellable* cancellable) {
  std::vector<std::string> keys;
  const SecretSchema schema = key_schema(settings);
  auto attributes = key_attributes(schema);
  GError* error = nullptr;
  GList* items = secret_service_search_sync(
      service, &schema, attributes.get(),
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancellable,
      &error);
  g_clear_error(&error);
  for (GList* node = items; node != nullptr; node = node->next) {
    auto* item = static_cast<SecretItem*>(node->data);
    if (secret_item_get_locked(item)) continue;
    SecretValue* value = secret_item_get_secret(item);
    if (value == nullptr) continue;
    gsize size = 0;
    const gchar* text = secret_value_get(value, &size);
    if (auto key = decode_key(std::string_view(text, size))) keys.push_back(std::move(*key));
    secret_value_unref(value);
  }
  g_list_free_full(items, g_object_unref);
  return keys;
}

// Stores a new key in the default collection if that is unlocked; a locked or
// missing collection is never unlocked or created, as both would prompt.
std::optional<std::string> store_secret_service_key(const ProtectionSettings& settings,
                                                    SecretService* service,
                                                    GCancellable* cancellable) {
  GError* error = nullptr;
  GPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable, &error));
  g_clear_error(&error);
  if (!collection || secret_collection_get_locked(collection.get())) return std::nullopt;
  std::string key = secure_random_bytes(kKeySize);
  std::string text = base64_encode(key);
  SecretValue* value =
      secret_value_new(text.c_str(), static_cast<gssize>(text.size()), "text/plain");
  const SecretSchema schema = key_schema(settings);
  auto attributes = key_attributes(schema);
  GPtr<SecretItem> item(secret_item_create_sync(collection.get(), &schema, attributes.get(),
                                                settings.item_label.c_str(), value,
                                                SECRET_ITEM_CREATE_NONE, cancellable, &error));
  secret_value_unref(value);
  g_clear_error(&error);
  if (!item) return std::nullopt;
  return key;
}

// The Secret Service's key for sealing: an existing one, else a new one.
std::optional<std::string> secret_service_key_for_protect(const ProtectionSettings& settings) {
  if (!session_bus_named()) return std::nullopt;  // not even the deadline's thread
  Deadline deadline(settings.secret_service_limit);
  auto service = open_secret_service(deadline.cancellable());
  if (!service) return std::nullopt;
  auto keys = secret_service_keys(settings, service.get(), deadline.cancellable());
  if (!keys.empty()) return keys.front();
  return store_secret_service_key(settings, service.get(), deadline.cancellable());
}

std::optional<std::string> secret_service_key_with_id(const ProtectionSettings& settings,
                                                      std::string_view id) {
  if (!session_bus_named()) return std::nullopt;  // not even the deadline's thread
  Deadline deadline(settings.secret_service_limit);
  auto service = open_secret_service(deadline.cancellable());
  if (!service) return std::nullopt;
  for (auto& key : secret_service_keys(settings, service.get(), deadline.cancellable())) {
    if (key_id(settings, key) == id) return key;
  }
  return std::nullopt;
}

// ---- sealing ----

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

std::optional<std::string> seal(const ProtectionSettings& settings, ProtectionKeyKind kind,
                                const std::string& key, std::string_view plain) {
  if (plain.size() > INT_MAX / 2) return std::nullopt;
  std::string blob(kMagic);
  blob += static_cast<char>(kVersion);
  blob += static_cast<char>(kind);
  blob += key_id(settings, key);
  blob += secure_random_bytes(kNonceSize);
  if (blob.size() != kHeaderSize) return std::nullopt;
  std::string sealed(plain.size() + kTagSize, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  int total = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key),
                         bytes_of(blob) + kHeaderSize - kNonceSize) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(blob),
                        static_cast<int>(kHeaderSize)) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes_of(sealed), &length, bytes_of(plain),
                        static_cast<int>(plain.size())) != 1) {
    return std::nullopt;
  }
  total = length;
  if (EVP_EncryptFinal_ex(ctx.get(), bytes_of(sealed) + total, &length) != 1) return std::nullopt;
  total += length;
  if (static_cast<std::size_t>(total) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes_of(sealed) + total) !=
          1) {
    return std::nullopt;
  }
  return blob + sealed;
}

std::optional<std::string> open_sealed(const std::string& key, std::string_view blob) {
  std::string_view header = blob.substr(0, kHeaderSize);
  std::string_view body = blob.substr(kHeaderSize, blob.size() - kHeaderSize - kTagSize);
  std::string tag(blob.substr(blob.size() - kTagSize));
  if (body.size() > INT_MAX / 2) return std::nullopt;
  std::string plain(body.size(), '\0');
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int length = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes_of(key),
                         bytes_of(header) + kHeaderSize - kNonceSize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(header),
                        static_cast<int>(kHeaderSize)) != 1 ||
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &length, bytes_of(body),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) {
    return std::nullopt;
  }
  int total = length;
  if (EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + total, &length) != 1) return std::nullopt;
  total += length;
  if (static_cast<std::size_t>(total) != body.size()) return std::nullopt;
  return plain;
}

}  // namespace

std::filesystem::path protection_key_file(const ProtectionSettings& settings) {
  return data_folder() / settings.key_folder / "token.key";
}

std::optional<ProtectionKeyKind> protection_key_kind(std::string_view blob) {
  if (blob.size() < kHeaderSize + kTagSize || !blob.starts_with(kMagic) ||
      static_cast<unsigned char>(blob[4]) != kVersion) {
    return std::nullopt;
  }
  auto kind = static_cast<ProtectionKeyKind>(blob[5]);
  if (kind != ProtectionKeyKind::kSecretService && kind != ProtectionKeyKind::kKeyFile)
    return std::nullopt;
  return kind;
}

Result<std::string> protect(const ProtectionSettings& settings, std::string_view bytes) {
  if (auto key = secret_service_key_for_protect(settings)) {
    if (auto blob = seal(settings, ProtectionKeyKind::kSecretService, *key, bytes)) return *blob;
  }
  auto key = key_file_key(settings);
  if (!key) return fail(key.error());
  if (auto blob = seal(settings, ProtectionKeyKind::kKeyFile, *key, bytes)) return *blob;
  return fail(os_error_text(EIO));
}

std::optional<std::string> unprotect(const ProtectionSettings& settings, std::string_view blob) {
  auto kind = protection_key_kind(blob);
  if (!kind) return std::nullopt;
  std::string_view id = blob.substr(6, kIdSize);
  std::optional<std::string> key;
  if (*kind == ProtectionKeyKind::kSecretService) {
    key = secret_service_key_with_id(settings, id);
  } else {
    key = read_key_file(settings).key;
    if (key && key_id(settings, *key) != id) key.reset();
  }
  if (!key) return std::nullopt;
  return open_sealed(*key, blob);
}

}  // namespace qd
