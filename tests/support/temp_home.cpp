/*
 * Points HOME and the XDG_* variables at folders inside a scratch folder and undoes every change
 * when the TempHome goes, through one log of saved values. It also provides small file helpers
 * that report failures through the test framework.
 */
#include "support/temp_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qd::testing {

TempHome::TempHome(bool keep_bus) {
  std::filesystem::create_directories(dir_ / "home");
  set_env("HOME", (dir_ / "home").string());
  set_env("XDG_CONFIG_HOME", (dir_ / "config").string());
  set_env("XDG_DATA_HOME", (dir_ / "data").string());
  set_env("XDG_CACHE_HOME", (dir_ / "cache").string());
  // Unsetting also goes through set_env, so the destructor puts the real address back.
  if (!keep_bus) set_env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
}

TempHome::~TempHome() {
  // Replaying in reverse lets the first saved value win: a name set twice logs [original, first
  // override], and the original is applied last.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second) {
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    } else {
      ::unsetenv(it->first.c_str());
    }
  }
}

void TempHome::set_env(const std::string& name, const std::optional<std::string>& value) {
  const char* old = std::getenv(name.c_str());
  saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type; a failed stat
  // yields 0.
  return st.st_mode & 07777;
}

void set_written_ago(const std::filesystem::path& path, std::chrono::seconds age) {
  // The access time stays as it is (UTIME_OMIT); an age of 60 seconds dates the last write one
  // minute back, at a whole second.
  timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - age.count(), 0}};
  EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace qd::testing
