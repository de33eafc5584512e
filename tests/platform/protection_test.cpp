#include "platform/protection.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/keyring.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

using testing::mode_of;

const ProtectionSettings kSettings{
    .key_folder = std::filesystem::path("example-app") / "keys",
    .schema = "org.example.App.Key",
    .item_label = "Example key",
    .key_id_salt = "example key id:",
};

// Checks that the blob opens, and that no changed bit, cut or foreign byte
// lets it open to anything.
void expect_sound_blob(const std::string& blob, const std::string& plain) {
  EXPECT_EQ(unprotect(kSettings, blob), plain);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (unsigned char bit : {0x01, 0x80}) {
      std::string changed = blob;
      changed[i] = static_cast<char>(changed[i] ^ bit);
      EXPECT_FALSE(unprotect(kSettings, changed)) << "byte " << i;
    }
  }
  EXPECT_FALSE(unprotect(kSettings, blob.substr(0, blob.size() - 1)));
  EXPECT_FALSE(unprotect(kSettings, blob + "x"));
}

TEST(Protection, WithoutABusUsesAPrivateKeyFile) {
  TempHome home;
  auto blob = protect(kSettings, "device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(blob->find("device-token"), std::string::npos);
  expect_sound_blob(*blob, "device-token");

  auto key_file = protection_key_file(kSettings);
  EXPECT_EQ(key_file, home.root() / "data" / "example-app" / "keys" / "token.key");
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(read_file(key_file)->size(), 32u);

  // The same key seals again, with a fresh nonce.
  auto again = protect(kSettings, "device-token");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect(kSettings, *again), "device-token");
  auto empty = protect(kSettings, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect(kSettings, *empty), "");
}

TEST(Protection, ABlobOfAnotherKeyOrNoBlobFailsCleanly) {
  std::string blob;
  {
    TempHome other_user;
    blob = protect(kSettings, "device-token").value();
  }
  TempHome home;
  EXPECT_FALSE(unprotect(kSettings, blob));  // no key file at all
  ASSERT_TRUE(protect(kSettings, "x"));      // makes this user's key
  EXPECT_FALSE(unprotect(kSettings, blob));
  // A damaged key file is replaced, and the blobs it sealed stay closed.
  auto sealed = protect(kSettings, "y").value();
  write_file(protection_key_file(kSettings), "short");
  EXPECT_FALSE(unprotect(kSettings, sealed));
  auto fresh = protect(kSettings, "z");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(unprotect(kSettings, *fresh), "z");

  const std::string not_blobs[] = {"", "token", "QDTP", std::string(64, '\0'),
                                   std::string("QDTP\x01\x03") + std::string(40, 'a')};
  for (const auto& text : not_blobs) {
    EXPECT_FALSE(unprotect(kSettings, text));
    EXPECT_FALSE(protection_key_kind(text));
  }
}

TEST(Protection, KeyFolderThatCannotBeMadeGivesTheSystemText) {
  TempHome home;
  write_file(home.root() / "data", "a file where the data folder should be");
  auto blob = protect(kSettings, "device-token");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), "Not a directory (os error 20)");
}

TEST(Protection, KeyFileOfAnotherAccountIsNotUsed) {
  TempHome home;
  auto blob = protect(kSettings, "device-token").value();
  // Owned by someone else (the tests may run as root, which can hand it over).
  if (::chown(protection_key_file(kSettings).c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) !=
      0) {
    GTEST_SKIP() << "cannot change the key file's owner";
  }
  EXPECT_FALSE(unprotect(kSettings, blob));
  auto again = protect(kSettings, "device-token");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Operation not permitted (os error 1)");
}

TEST(Protection, ABusThatIsNotThereFallsBackQuickly) {
  TempHome home;
  home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  auto blob = protect(kSettings, "device-token");
  ASSERT_TRUE(blob);
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(unprotect(kSettings, *blob), "device-token");
}

// A bus that takes the connection but never answers must not hold the caller:
// the exchange is cut off and the key file serves.
TEST(Protection, ASilentBusFallsBackToo) {
#if defined(__SANITIZE_THREAD__)
  // GLib is not instrumented: its cancellation wake-up shows as a false race.
  GTEST_SKIP() << "GLib's internals under ThreadSanitizer";
#endif
  TempHome home;
  std::string socket_path = (home.root() / "silent-bus").string();
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket_path);

  ProtectionSettings settings = kSettings;
  settings.secret_service_limit = std::chrono::milliseconds(200);
  auto blob = protect(settings, "device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_FALSE(unprotect(settings, std::string("QDTP\x01\x01") + std::string(40, 'a')));
  ::close(listener);
}

using Keyring = test::NeedsKeyring;

TEST_F(Keyring, KeyLivesInTheSecretServiceWhileItIsUnlocked) {
  TempHome home(/*keep_bus=*/true);
  auto blob = protect(kSettings, "device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kSecretService);
  EXPECT_FALSE(std::filesystem::exists(protection_key_file(kSettings)));
  expect_sound_blob(*blob, "device-token");
  // The same key serves the next call.
  auto again = protect(kSettings, "other");
  ASSERT_TRUE(again);
  EXPECT_EQ(blob->substr(0, 14), again->substr(0, 14));

  // Without the bus the key cannot be reached, and the key file takes over.
  {
    TempHome no_bus;
    EXPECT_FALSE(unprotect(kSettings, *blob));
    auto fallback = protect(kSettings, "device-token");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(protection_key_kind(*fallback), ProtectionKeyKind::kKeyFile);
  }
  EXPECT_EQ(unprotect(kSettings, *blob), "device-token");
}

TEST_F(Keyring, LockedKeyringFallsBackToTheKeyFileWithoutPrompting) {
  TempHome home(/*keep_bus=*/true);
  auto sealed = protect(kSettings, "device-token");
  ASSERT_TRUE(sealed);
  ASSERT_EQ(protection_key_kind(*sealed), ProtectionKeyKind::kSecretService);

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);

  EXPECT_FALSE(
      unprotect(kSettings, *sealed));  // the locked key is not read, and nothing asks to unlock it
  auto blob = protect(kSettings, "device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(unprotect(kSettings, *blob), "device-token");

  // Unlocking needs a prompt, so the keyring stays locked: this test runs under
  // a keyring daemon of its own.
  g_object_unref(collection);
  g_object_unref(service);
  g_clear_error(&error);
}

}  // namespace
}  // namespace qd
