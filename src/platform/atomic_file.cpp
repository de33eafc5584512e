#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "platform/random.h"

namespace qd {

namespace {

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir, with an existing folder counting as success.
int make_one_folder(const std::filesystem::path& folder, mode_t mode) {
  if (::mkdir(folder.c_str(), mode) == 0) return 0;
  int error = errno;
  if (is_folder(folder)) return 0;
  return error;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A new, empty temporary file beside `path`, opened for writing.
Result<int> open_temporary(const std::filesystem::path& path, mode_t mode,
                           std::filesystem::path* temporary) {
  for (int attempt = 0;; ++attempt) {
    // Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap
    // for a literal + std::string&&.
    std::string name = ".";
    name += path.filename().string();
    name += ".tmp-";
    name += hex(secure_random_bytes(6));
    std::filesystem::path candidate = path;
    candidate.replace_filename(name);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) {
      *temporary = std::move(candidate);
      return fd;
    }
    if (errno != EEXIST || attempt >= 16) return fail(os_error_text(errno));
  }
}

// Writes, flushes and closes a fresh temporary file; removes it on failure.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& path,
                                              std::string_view bytes, mode_t mode) {
  if (path.filename().empty()) return fail(os_error_text(EISDIR));
  std::filesystem::path temporary;
  auto fd = open_temporary(path, mode, &temporary);
  if (!fd) return fail(fd.error());
  Status status = write_all(*fd, bytes);
  if (status && ::fsync(*fd) != 0) status = fail(os_error_text(errno));
  if (::close(*fd) != 0 && status) status = fail(os_error_text(errno));
  if (!status) {
    ::unlink(temporary.c_str());
    return fail(status.error());
  }
  return temporary;
}

// Makes a rename or link in the folder durable. Some file systems cannot
// flush a folder; the file itself is in place by then, so this is best effort.
void flush_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Status create_folders(const std::filesystem::path& folder, mode_t mode) {
  // Try the folder itself first, then climb while parents are missing, then
  // make the missing ones from the top down.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path current = folder;
  while (!current.empty()) {
    int error = make_one_folder(current, mode);
    if (error == 0) break;
    if (error != ENOENT) return fail(os_error_text(error));
    missing.push_back(current);
    std::filesystem::path parent = current.parent_path();
    if (parent == current) return fail(os_error_text(ENOENT));
    current = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    int error = make_one_folder(*it, mode);
    if (error != 0) return fail(os_error_text(error));
  }
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return fail(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary->c_str());
    return fail(os_error_text(error));
  }
  flush_folder(path);
  return {};
}

Status create_file_exclusively(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode, bool* created) {
  auto temporary = write_temporary(path, bytes, mode);
  if (!temporary) return fail(temporary.error());
  // link() fails if the name exists, unlike rename().
  int result = ::link(temporary->c_str(), path.c_str());
  int error = errno;
  ::unlink(temporary->c_str());
  if (result != 0) {
    if (error != EEXIST) return fail(os_error_text(error));
    *created = false;
    return {};
  }
  flush_folder(path);
  *created = true;
  return {};
}

}  // namespace qd
