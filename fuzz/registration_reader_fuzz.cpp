// Feeds arbitrary bytes to the two stored-file readers: each must answer with
// a value or none, never crash, leak or read out of bounds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/registration.h"
#include "platform/json_reader.h"

namespace {

// One private folder per process (a few bytes, left behind in the temporary
// folder); the token's protection looks for its key file under it and never
// reaches a session bus.
const std::filesystem::path& work_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qd-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ::abort();
    ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return std::filesystem::path(pattern);
  }();
  return folder;
}

void write_bytes(const std::filesystem::path& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) ::abort();
  if (size != 0 && std::fwrite(data, 1, size, f) != size) ::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& folder = work_folder();
  std::filesystem::path file = folder / "input.json";
  write_bytes(file, data, size);
  (void)qd::read_registration(file);
  (void)qd::read_log_path(file);
  (void)qd::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
