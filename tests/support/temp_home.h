// A private home for one test: a fresh temporary folder with HOME and the
// XDG_* folders pointing inside it, and no session bus address, so nothing a
// test does reaches the real user's files or keyring. Restores the environment
// and removes the folder when it goes. Not thread-safe (it edits the
// environment); make it at the start of a test.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/scratch_dir.h"

namespace qd::testing {

class TempHome {
 public:
  // With `keep_bus`, DBUS_SESSION_BUS_ADDRESS is left as it is.
  explicit TempHome(bool keep_bus = false);
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome();

  const std::filesystem::path& root() const { return dir_.path(); }
  // Sets or (with none) removes a variable until this goes.
  void set_env(const std::string& name, const std::optional<std::string>& value);

 private:
  test::ScratchDir dir_{"qd-test"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Writes `bytes` to `path`, replacing it; fails the test on error.
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The permission bits of `path`; fails the test when it cannot be examined.
unsigned mode_of(const std::filesystem::path& path);
// Dates the last write of `path` back by `age`; fails the test on error.
void set_written_ago(const std::filesystem::path& path, std::chrono::seconds age);
// The whole file, or none.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace qd::testing
