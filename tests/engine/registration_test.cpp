/*
 * Tests how the companion's registration and log-path files are located, written, read back and
 * refused, and the check on the log file's name. Each fixture runs under a TempHome, and the path
 * tests change its environment, so every expected path is built from its root. Saves are checked
 * byte by byte: the compact JSON form, the file mode, a token stored as Base64 of a protected
 * form, and an old file that survives a failed or killed save. Reads are checked against lists of
 * accepted and refused texts, including a token whose key cannot be reached. The last test needs a
 * keyring and checks that the token is then sealed under the Secret Service, with no key file.
 */
#include "engine/registration.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform/base64.h"
#include "platform/protection.h"
#include "support/keyring.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;

// A temporary home and the registration path resolved inside it; the file's folder is made before
// each test.
class Registration : public ::testing::Test {
 protected:
  TempHome home_;
  // Members are built in declaration order, so home_ already exists and the path is resolved under
  // the temporary home.
  std::filesystem::path file_ = registration_path();

  void SetUp() override { std::filesystem::create_directories(file_.parent_path()); }

  // Replaces the whole file with the text before each read, so one case cannot leak into the next.
  std::optional<DivedizizRegistration> read_text(const std::string& text) {
    write_file(file_, text);
    return read_registration(file_);
  }
};

TEST_F(Registration, PathsFollowTheConfigurationFolder) {
  EXPECT_EQ(registration_path(),
            home_.root() / "config" / "quorin-companion" / "registration.json");
  EXPECT_EQ(log_path_file(), home_.root() / "config" / "quorin-companion" / "log-path.json");
  EXPECT_EQ(protection_key_file(),
            home_.root() / "data" / "quorin-companion" / "keys" / "token.key");
  // With XDG_CONFIG_HOME unset, the path falls back to .config under HOME; with HOME unset too, it
  // sits directly under TMPDIR.
  home_.set_env("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(registration_path(),
            home_.root() / "home" / ".config" / "quorin-companion" / "registration.json");
  home_.set_env("HOME", std::nullopt);
  home_.set_env("TMPDIR", home_.root().string());
  EXPECT_EQ(registration_path(), home_.root() / "quorin-companion" / "registration.json");
}

TEST_F(Registration, SaveWritesOneCompactObjectAndReadsBack) {
  // With the config folder gone, the save must make the missing parents itself.
  std::filesystem::remove_all(home_.root() / "config");  // made with its parent by the save
  // The device id holds a quote, a backslash, a slash, a newline and byte 1, and the token holds a
  // two-byte UTF-8 character, so escaping and byte handling are both exercised.
  DivedizizRegistration saved{"https://quorin.example/base", "dev-\"1\"\\/\n\x01",
                              "token \xC3\xA9"};
  ASSERT_TRUE(save_registration(file_, saved));
  std::string text = read_file(file_).value();
  const std::string head =
      R"({"serverUrl":"https://quorin.example/base","deviceId":"dev-\"1\"\\/\n\u0001","token":")";
  ASSERT_EQ(text.substr(0, head.size()), head);
  ASSERT_EQ(text.substr(text.size() - 2), "\"}");
  // The token is whatever lies between the fixed head and the closing quote and brace. It must
  // decode as Base64 into a form sealed with the key file that opens back to the plain token.
  std::string stored_token = text.substr(head.size(), text.size() - head.size() - 2);
  auto sealed = base64_decode(stored_token);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(protection_key_kind(*sealed), ProtectionKeyKind::kKeyFile);
  EXPECT_EQ(unprotect(token_protection(), *sealed), saved.token);

  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Only the owner's read and write permission bits may be set.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_registration(file_), saved);

  // A later pairing replaces the file whole.
  DivedizizRegistration next{"http://127.0.0.1:8080", "", ""};
  ASSERT_TRUE(save_registration(file_, next));
  EXPECT_EQ(read_registration(file_), next);
  // One entry in the folder shows that the replacing save left no temporary or second file beside
  // the registration.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(file_.parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST_F(Registration, SaveFailuresGiveTheirTexts) {
  DivedizizRegistration r{"https://q.example", "d", "t"};
  // A bare file name has no parent folder, so the save fails with this text.
  EXPECT_EQ(save_registration("registration.json", r).error(),
            "Missing companion configuration directory.");
  EXPECT_EQ(save_log_path("log-path.json", "/x/Client.txt").error(),
            "Missing companion configuration directory.");
  // A plain file where a folder is needed makes the folder creation fail with the system's text
  // and number.
  write_file(home_.root() / "file", "x");
  EXPECT_EQ(save_registration(home_.root() / "file" / "quorin-companion" / "registration.json", r)
                .error(),
            "Not a directory (os error 20)");
  EXPECT_EQ(
      save_log_path(home_.root() / "file" / "quorin-companion" / "log-path.json", "p").error(),
      "Not a directory (os error 20)");
}

// Runs a save in a child process under a resource limit; the old file must
// survive whatever happens to the child.
TEST_F(Registration, FailedOrInterruptedSaveKeepsTheOldRegistration) {
  DivedizizRegistration old{"https://old.example", "old-device", "old-token"};
  ASSERT_TRUE(save_registration(file_, old));
  ASSERT_TRUE(
      protect(token_protection(), "warm up"));  // the key file exists before the limits apply
  const std::string old_bytes = read_file(file_).value();
  // A 100,000-byte device id makes the new file far larger than the 4096-byte limit, so the write
  // must fail partway.
  DivedizizRegistration big{"https://new.example", std::string(100'000, 'd'), "new-token"};

  struct Case {
    const char* name;
    int resource;
    rlim_t limit;
    bool ignore_sigxfsz;
    const char* text;  // expected error, or null when the child is killed
  };
  // With SIGXFSZ ignored, the write fails with EFBIG. With the default action, the child is killed
  // mid-write. A descriptor limit of 3 leaves room for 0 to 2 only, so opening any file fails.
  const Case cases[] = {
      {"file size limit", RLIMIT_FSIZE, 4096, true, "File too large (os error 27)"},
      {"killed mid-write", RLIMIT_FSIZE, 4096, false, nullptr},
      {"no file descriptor", RLIMIT_NOFILE, 3, true, "Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    // Each save runs in a forked child, so the limits and a kill touch only that child.
    pid_t pid = ::fork();
    if (pid == 0) {
      if (c.ignore_sigxfsz) std::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      // Exit 2 marks a refused limit, 1 a save that succeeded or gave another text, and 0 the
      // expected error.
      if (::setrlimit(c.resource, &limit) != 0) ::_exit(2);
      auto saved = save_registration(file_, big);
      ::_exit(!saved && c.text != nullptr && saved.error() == c.text ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (c.text != nullptr) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status)) << c.name;
    }
    // Checking both the raw bytes and the parsed registration shows the old file is untouched in
    // every case.
    EXPECT_EQ(read_file(file_), old_bytes) << c.name;
    EXPECT_EQ(read_registration(file_), old) << c.name;
  }
}

TEST_F(Registration, ReaderAcceptsBothFormsAndIgnoresOtherKeys) {
  using R = DivedizizRegistration;
  struct Case {
    std::string text;
    R expected;
  };
  // 100,000 nested arrays as the value of an ignored key must be skipped without refusing the
  // file. The same depth left unclosed is refused below.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Accepted forms: keys in any order, other keys of any type, even repeated or out of double
  // range; the three-string array form; surrounding whitespace; empty strings; and escapes,
  // including a surrogate pair, decoded to UTF-8.
  const Case cases[] = {
      {R"({"serverUrl":"s","deviceId":"d","token":"t"})", R{"s", "d", "t"}},
      {R"({"token":"t","deviceId":"d","serverUrl":"s"})", R{"s", "d", "t"}},
      {R"({"x":1,"serverUrl":"s","x":{"token":5},"deviceId":"d","y":[null,true,-1.5e3],"token":"t"})",
       R{"s", "d", "t"}},
      {R"({"a":)" + deep + R"(,"serverUrl":"s","deviceId":"d","token":"t"})", R{"s", "d", "t"}},
      {R"({"serverUrl":"s","x":1e999,"deviceId":"d","token":"t"})", R{"s", "d", "t"}},
      {R"(["s","d","t"])", R{"s", "d", "t"}},
      {"{\"serverUrl\":\"s\",\"deviceId\":\"d\",\"token\":\"t\"}\n", R{"s", "d", "t"}},
      {" \r\n\t[\"s\",\"d\",\"t\"]  \t", R{"s", "d", "t"}},
      {R"({"serverUrl":"","deviceId":"","token":""})", R{"", "", ""}},
      {R"({"serverUrl":" s ","deviceId":"d\u00e9\ud83d\ude00","token":"\"t\""})",
       R{" s ", "d\xC3\xA9\xF0\x9F\x98\x80", "\"t\""}},
      // Plain tokens: not Base64, Base64 that is no protected form.
      {R"(["s","d","plain token"])", R{"s", "d", "plain token"}},
      {R"(["s","d","dG9rZW4="])", R{"s", "d", "dG9rZW4="}},
  };
  // Only the first 100 bytes label a failure, keeping the deep case's message short.
  for (const auto& c : cases) {
    EXPECT_EQ(read_text(c.text), c.expected) << c.text.substr(0, 100);
  }
}

TEST_F(Registration, ReaderRefusesEverythingElse) {
  // Refused: an empty file, a leading byte-order mark, a bare string, number or null, a missing or
  // repeated wanted key, a non-string token, a wrong-case key, trailing text or a vertical tab, a
  // wrong array length, invalid UTF-8, a raw tab inside a string, lone surrogates even under
  // ignored keys, an overlong encoding, unclosed nesting and NUL bytes.
  const std::string cases[] = {
      "",
      "\xEF\xBB\xBF{\"serverUrl\":\"s\",\"deviceId\":\"d\",\"token\":\"t\"}",
      R"("s")",
      "1",
      "null",
      R"({"serverUrl":"s","deviceId":"d"})",
      R"({"serverUrl":"s","deviceId":"d","deviceId":"d","token":"t"})",
      R"({"serverUrl":"s","deviceId":"d","token":null})",
      R"({"serverUrl":"s","deviceId":"d","token":7})",
      R"({"serverUrl":"s","deviceId":"d","token":["t"]})",
      R"({"ServerUrl":"s","deviceId":"d","token":"t"})",
      R"({"serverUrl":"s","deviceId":"d","token":"t"}x)",
      R"({"serverUrl":"s","deviceId":"d","token":"t"}{})",
      "{\"serverUrl\":\"s\",\"deviceId\":\"d\",\"token\":\"t\"}\v",
      R"(["s","d"])",
      R"(["s","d","t","u"])",
      R"(["s","d",null])",
      "[\"s\",\"d\",\"t\xFF\"]",
      "[\"s\",\"d\",\"a\tb\"]",
      R"(["s","d","\udfff"])",
      R"({"serverUrl":"s","deviceId":"d","token":"t","x":"\ud800"})",
      "{\"serverUrl\":\"s\",\"deviceId\":\"d\",\"token\":\"t\",\"x\":\"\xC0\xAF\"}",
      std::string(100'000, '['),
      std::string("\0\0\0", 3),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(read_text(text)) << text.substr(0, 100);
  }
  // A missing file and a folder both read as no registration.
  EXPECT_FALSE(read_registration(home_.root() / "missing.json"));
  EXPECT_FALSE(read_registration(home_.root()));  // a folder
}

// The Base64 text that `file` stores as the token.
std::string stored_token_text(const std::filesystem::path& file) {
  const std::string text = read_file(file).value();
  // The 9 skips the characters of "token":" to reach the token's first character. It ends at the
  // next quote, which Base64 text never contains.
  const std::size_t start = text.find("\"token\":\"") + 9;
  return text.substr(start, text.find('"', start) - start);
}

// A token in the protected form whose key cannot be had stays sealed and is
// never taken as the token; it opens once its key is back, and a save keeps it
// as it was sealed.
TEST_F(Registration, AProtectedTokenWithoutItsKeyStaysSealed) {
  ASSERT_TRUE(save_registration(file_, {"s", "d", "secret"}));
  const std::string bytes = read_file(file_).value();
  const std::string sealed = stored_token_text(file_);
  const std::filesystem::path keys = protection_key_file().parent_path();
  // Renaming the keys folder makes the key unreachable without deleting it, so it can be brought
  // back.
  std::filesystem::rename(keys, keys.string() + ".away");

  auto read = read_registration(file_);
  ASSERT_TRUE(read);
  // Without the key, the plain token stays empty while the stored text is kept in sealed_token.
  // Saving that registration then writes the same bytes, so the sealed token is not lost.
  EXPECT_EQ(read->token, "");
  EXPECT_EQ(read->sealed_token, sealed);
  EXPECT_FALSE(open_sealed_token(*read));
  ASSERT_TRUE(save_registration(file_, *read));
  EXPECT_EQ(read_file(file_), bytes);

  std::filesystem::rename(keys.string() + ".away", keys);
  // Once the folder is back, open_sealed_token fills in the token, and the registration then
  // equals one built from the plain token.
  ASSERT_TRUE(open_sealed_token(*read));
  EXPECT_EQ(*read, (DivedizizRegistration{"s", "d", "secret"}));

  // Sealed under another account's key (as after a copy of the file), or
  // sealing bytes that are not text: it never opens.
  std::filesystem::remove(protection_key_file());
  ASSERT_TRUE(protect(token_protection(), "x"));  // this account's own key
  // Sealing two bytes that are not valid UTF-8 succeeds, but the result must never be taken as a
  // token.
  auto not_text = protect(token_protection(), std::string("\xFF\xFE", 2));
  ASSERT_TRUE(not_text);
  for (const std::string& token : {sealed, base64_encode(*not_text)}) {
    auto other = read_text(R"(["s","d",")" + token + "\"]");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->token, "");
    EXPECT_EQ(other->sealed_token, token);
    EXPECT_FALSE(open_sealed_token(*other));
  }
}

// Fixture for the stored log path; read_stored expects the save to succeed and then reads the path
// back.
class LogPath : public ::testing::Test {
 protected:
  TempHome home_;
  std::filesystem::path file_ = log_path_file();

  std::optional<std::filesystem::path> read_stored(const std::string& path) {
    EXPECT_TRUE(save_log_path(file_, path));
    return read_log_path(file_);
  }
};

TEST_F(LogPath, SavedPathReadsBackExactlyWhileTheFileExists) {
  // A quote and backslashes in the folder name test escaping. Three files differing only in case
  // show that the exact spelling given is kept.
  std::filesystem::path game = home_.root() / "Path \"of\" Exile\\logs";
  std::filesystem::create_directories(game);
  for (const char* name : {"Client.txt", "CLIENT.TXT", "client.TXT"}) write_file(game / name, "");
  std::string path = (game / "CLIENT.TXT").string();
  EXPECT_EQ(read_stored(path), path);
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap
  // for a literal + std::string&&.
  std::string stored = "\"";
  stored += home_.root().string();
  stored += "/Path \\\"of\\\" Exile\\\\logs/CLIENT.TXT\"";
  // The file holds one JSON string, with quotes and backslashes escaped and the path otherwise as
  // given.
  EXPECT_EQ(read_file(file_), stored);
  EXPECT_EQ(read_stored(game.string() + "/./client.TXT"),
            game.string() + "/./client.TXT");  // not normalised

  std::filesystem::create_symlink(game / "Client.txt", home_.root() / "Client.txt");
  // A symlink named Client.txt is accepted and returned as given, not resolved.
  EXPECT_EQ(read_stored((home_.root() / "Client.txt").string()), home_.root() / "Client.txt");

  // A relative path stays relative.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(home_.root());
  EXPECT_EQ(read_stored("Path \"of\" Exile\\logs/Client.txt"),
            "Path \"of\" Exile\\logs/Client.txt");
  std::filesystem::current_path(cwd);

  std::filesystem::remove(game / "Client.txt");
  // A read also checks that the file still exists, so a deleted log makes the stored path read as
  // nothing.
  EXPECT_FALSE(read_log_path(file_));  // deleted since
}

TEST_F(LogPath, RefusesOtherNamesFoldersAndForms) {
  std::filesystem::path dir = home_.root() / "logs";
  // A folder named Client.txt shows that a directory with the right name is refused.
  std::filesystem::create_directories(dir / "folder" / "Client.txt");
  for (const char* name : {"Client.txt", "Client.txt.bak", "Client.txt ", "Client.log",
                           "Cl\xC4\xB1"
                           "ent.txt"}) {
    write_file(dir / name, "");
  }
  const std::string d = dir.string();
  for (const std::string& path : {d + "/Client.txt.bak", d + "/Client.txt ", d + "/Client.log",
                                  d + "/Cl\xC4\xB1"
                                      "ent.txt",
                                  d + "/folder/Client.txt", d + "/missing/Client.txt",
                                  d + "/Client.txt/", d + "/Client.txt/.", std::string(""), d}) {
    EXPECT_FALSE(read_stored(path)) << path;
  }
  // A NUL inside the stored path must not cut it short.
  write_file(file_, "\"" + d + "/Client.txt\\u0000/Client.txt\"");
  EXPECT_FALSE(read_log_path(file_));
  // Whole-file forms that are refused: a byte-order mark, an array, trailing text, null and an
  // empty file; plain surrounding whitespace is allowed, as the next check shows.
  for (const std::string& text :
       {"\xEF\xBB\xBF\"" + d + "/Client.txt\"", "[\"" + d + "/Client.txt\"]",
        "\"" + d + "/Client.txt\" x", std::string("null"), std::string("")}) {
    write_file(file_, text);
    EXPECT_FALSE(read_log_path(file_)) << text;
  }
  write_file(file_, " \"" + d + "/Client.txt\"\r\n");
  EXPECT_EQ(read_log_path(file_), d + "/Client.txt");
}

TEST(ClientTxtName, ComparesTenAsciiBytesWithoutCase) {
  // The last component is compared case-blind. A backslash is not a separator, so "C:\\Client.txt"
  // fails while "a\\b/cLiEnT.TxT" passes. One trailing slash is allowed, but "/.." is not.
  for (const char* path : {"Client.txt", "/a/CLIENT.TXT", "a\\b/cLiEnT.TxT", "/a/Client.txt/"}) {
    EXPECT_TRUE(has_client_txt_name(path)) << path;
  }
  for (const char* path : {"", "/", "/a/Client.txt.bak", "/a/Client.tx", "/a/xClient.txt",
                           "/a/Client.txt/..", "C:\\Client.txt", "/a/\xC3\x87lient.txt"}) {
    EXPECT_FALSE(has_client_txt_name(path)) << path;
  }
}

using KeyringRegistration = test::NeedsKeyring;

TEST_F(KeyringRegistration, TokenSealedUnderTheSecretServiceReadsBack) {
  // keep_bus leaves the session bus reachable, so the keyring can seal the token.
  TempHome home(/*keep_bus=*/true);
  DivedizizRegistration saved{"https://q.example", "d", "secret-token"};
  ASSERT_TRUE(save_registration(registration_path(), saved));
  std::string text = read_file(registration_path()).value();
  auto sealed = base64_decode(
      text.substr(text.find("\"token\":\"") + 9, text.size() - text.find("\"token\":\"") - 11));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(protection_key_kind(*sealed), ProtectionKeyKind::kSecretService);
  EXPECT_EQ(read_registration(registration_path()), saved);
  // A token sealed under the Secret Service leaves no key file behind.
  EXPECT_FALSE(std::filesystem::exists(protection_key_file()));
}

}  // namespace
}  // namespace qd
