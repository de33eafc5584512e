#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "platform/ascii.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/unique_fd.h"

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

// The name of a temporary file of `target`: "." + its name + ".tmp-" + 12
// lower-case hexadecimal digits.
constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::size_t kTemporaryDigits = 12;

std::string temporary_prefix(const std::filesystem::path& target) {
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap
  // for a literal + std::string&&.
  std::string prefix = ".";
  prefix += target.filename().string();
  prefix += kTemporaryMark;
  return prefix;
}

bool is_temporary_name(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporaryDigits) return false;
  for (char c : name.substr(prefix.size())) {
    if (!is_ascii_hex_digit(c) || ascii_lower(c) != c) return false;  // lower-case, as written
  }
  return true;
}

// A temporary file being written. Its writer holds an exclusive lock on it
// from its creation until its name is gone (renamed, linked and removed, or
// removed after a failure), so a sweep can tell it from one whose writer died.
struct Temporary {
  std::filesystem::path path;
  UniqueFd fd;
};

// A new, empty temporary file beside `path`, opened for writing and locked.
Result<Temporary> open_temporary(const std::filesystem::path& path, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate = path;
    candidate.replace_filename(temporary_prefix(path) +
                               hex(secure_random_bytes(kTemporaryDigits / 2)));
    UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd.valid()) {
      // Nobody else can hold the lock of a file this young (see
      // remove_stale_temporaries); should the file system refuse locks,
      // its age alone keeps it safe while it is written.
      (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
      return Temporary{std::move(candidate), std::move(fd)};
    }
    if (errno != EEXIST || attempt >= 16) return fail(os_error_text(errno));
  }
}

// Writes and flushes a fresh temporary file, still open and locked; removes
// it on failure. The flush has reported every failure of the write, so the
// caller closes it (and so unlocks it) only once its name is gone.
Result<Temporary> write_temporary(const std::filesystem::path& path, std::string_view bytes,
                                  mode_t mode) {
  if (path.filename().empty()) return fail(os_error_text(EISDIR));
  remove_stale_temporaries(path);
  auto temporary = open_temporary(path, mode);
  if (!temporary) return fail(temporary.error());
  Status status = write_all(temporary->fd.get(), bytes);
  if (status && ::fsync(temporary->fd.get()) != 0) status = fail(os_error_text(errno));
  if (!status) {
    ::unlink(temporary->path.c_str());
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

// Removes the temporary file `name` in `folder` if its writer is gone: nobody
// holds its lock, and it was last written long enough ago that its writer
// had time to take the lock.
void remove_if_stale(int folder, const char* name) {
  UniqueFd fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  const auto written = std::chrono::system_clock::time_point(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  if (std::chrono::system_clock::now() - written < kStaleTemporaryAge) return;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;  // its writer lives
  // Still the same file under that name (not one made since under it).
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return;
  }
  ::unlinkat(folder, name, 0);
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& path) {
  if (path.filename().empty()) return;
  std::filesystem::path folder_path = path.parent_path();
  if (folder_path.empty()) folder_path = ".";
  DIR* folder = ::opendir(folder_path.c_str());
  if (folder == nullptr) return;
  const std::string prefix = temporary_prefix(path);
  std::vector<std::string> found;
  while (const dirent* entry = ::readdir(folder)) {
    if (is_temporary_name(entry->d_name, prefix)) found.emplace_back(entry->d_name);
  }
  for (const auto& name : found) remove_if_stale(::dirfd(folder), name.c_str());
  ::closedir(folder);
}

int read_file(const std::filesystem::path& path, std::string& contents,
              const ReadFileOptions& options) {
  contents.clear();
  const int flags = O_RDONLY | O_CLOEXEC | (options.own_regular_file ? O_NOFOLLOW : 0);
  const UniqueFd fd(::open(path.c_str(), flags));
  if (!fd.valid()) return errno;
  if (options.own_regular_file) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      return EPERM;
    }
  }
  try {
    char buffer[65536];
    while (contents.size() < options.limit) {
      const std::size_t want = std::min(sizeof buffer, options.limit - contents.size());
      const ssize_t n = ::read(fd.get(), buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno;
      if (n == 0) break;
      contents.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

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
  if (::rename(temporary->path.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary->path.c_str());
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
  int result = ::link(temporary->path.c_str(), path.c_str());
  int error = errno;
  ::unlink(temporary->path.c_str());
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
