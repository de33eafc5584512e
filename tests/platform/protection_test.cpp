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

// Checks that the blob opens, and that no changed bit, cut or foreign byte
// lets it open to anything.
void expect_sound_blob(const std::string& blob, const std::string& plain) {
  EXPECT_EQ(unprotect(blob), plain);
  for (std::size_t i = 0; i < blob.size(); ++i) {
    for (unsigned char bit : {0x01, 0x80}) {
      std::string changed = blob;
      changed[i] = static_cast<char>(changed[i] ^ bit);
      EXPECT_FALSE(unprotect(changed)) << "byte " << i;
    }
  }
  EXPECT_FALSE(unprotect(blob.substr(0, blob.size() - 1)));
  EXPECT_FALSE(unprotect(blob + "x"));
}

TEST(Protection, WithoutABusUsesAPrivateKeyFile) {
  TempHome home;
  auto blob = protect("device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(blob->find("device-token"), std::string::npos);
  expect_sound_blob(*blob, "device-token");

  auto key_file = protection_key_file();
  EXPECT_EQ(key_file, home.root() / "data" / "quorin-companion" / "keys" / "token.key");
  EXPECT_EQ(mode_of(key_file), 0600u);
  EXPECT_EQ(mode_of(key_file.parent_path()), 0700u);
  EXPECT_EQ(read_file(key_file)->size(), 32u);

  // The same key seals again, with a fresh nonce.
  auto again = protect("device-token");
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *blob);
  EXPECT_EQ(unprotect(*again), "device-token");
  auto empty = protect("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(unprotect(*empty), "");
}

TEST(Protection, ABlobOfAnotherKeyOrNoBlobFailsCleanly) {
  std::string blob;
  {
    TempHome other_user;
    blob = protect("device-token").value();
  }
  TempHome home;
  EXPECT_FALSE(unprotect(blob));  // no key file at all
  ASSERT_TRUE(protect("x"));      // makes this user's key
  EXPECT_FALSE(unprotect(blob));
  // A damaged key file is replaced, and the blobs it sealed stay closed.
  auto sealed = protect("y").value();
  write_file(protection_key_file(), "short");
  EXPECT_FALSE(unprotect(sealed));
  auto fresh = protect("z");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(unprotect(*fresh), "z");

  const std::string not_blobs[] = {"", "token", "QDTP", std::string(64, '\0'),
                                   std::string("QDTP\x01\x03") + std::string(40, 'a')};
  for (const auto& text : not_blobs) {
    EXPECT_FALSE(unprotect(text));
    EXPECT_FALSE(protection_key_kind(text));
  }
}

TEST(Protection, KeyFolderThatCannotBeMadeGivesTheSystemText) {
  TempHome home;
  write_file(home.root() / "data", "a file where the data folder should be");
  auto blob = protect("device-token");
  ASSERT_FALSE(blob);
  EXPECT_EQ(blob.error(), "Not a directory (os error 20)");
}

TEST(Protection, KeyFileOfAnotherAccountIsNotUsed) {
  TempHome home;
  auto blob = protect("device-token").value();
  // Owned by someone else (the tests may run as root, which can hand it over).
  if (::chown(protection_key_file().c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "cannot change the key file's owner";
  }
  EXPECT_FALSE(unprotect(blob));
  auto again = protect("device-token");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Operation not permitted (os error 1)");
}

TEST(Protection, ABusThatIsNotThereFallsBackQuickly) {
  TempHome home;
  home.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  auto blob = protect("device-token");
  ASSERT_TRUE(blob);
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(unprotect(*blob), "device-token");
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

  auto blob = protect("device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_FALSE(unprotect(std::string("QDTP\x01\x01") + std::string(40, 'a')));
  ::close(listener);
}

using Keyring = test::NeedsKeyring;

TEST_F(Keyring, KeyLivesInTheSecretServiceWhileItIsUnlocked) {
  TempHome home(/*keep_bus=*/true);
  auto blob = protect("device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kSecretService);
  EXPECT_FALSE(std::filesystem::exists(protection_key_file()));
  expect_sound_blob(*blob, "device-token");
  // The same key serves the next call.
  auto again = protect("other");
  ASSERT_TRUE(again);
  EXPECT_EQ(blob->substr(0, 14), again->substr(0, 14));

  // Without the bus the key cannot be reached, and the key file takes over.
  {
    TempHome no_bus;
    EXPECT_FALSE(unprotect(*blob));
    auto fallback = protect("device-token");
    ASSERT_TRUE(fallback);
    EXPECT_EQ(protection_key_kind(*fallback), ProtectionKeyKind::kKeyFile);
  }
  EXPECT_EQ(unprotect(*blob), "device-token");
}

TEST_F(Keyring, LockedKeyringFallsBackToTheKeyFileWithoutPrompting) {
  TempHome home(/*keep_bus=*/true);
  auto sealed = protect("device-token");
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

  EXPECT_FALSE(unprotect(*sealed));  // the locked key is not read, and nothing asks to unlock it
  auto blob = protect("device-token");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(protection_key_kind(*blob), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(unprotect(*blob), "device-token");

  // Unlocking needs a prompt, so the keyring stays locked: this test runs under
  // a keyring daemon of its own.
  g_object_unref(collection);
  g_object_unref(service);
  g_clear_error(&error);
}

}  // namespace
}  // namespace qd
