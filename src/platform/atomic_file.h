// Files that are replaced whole or not at all, files read whole, and folders
// created with their missing parents.
//
// `write_file_atomically` writes a temporary file beside the target, flushes it
// to disk, renames it over the target and flushes the folder, so a crash or a
// failure at any point leaves either the old file or the new one, never a
// mixture. Failures come back as the operating system's error text. Used by
// the stored registration, the stored log path and the protection key file,
// which `read_file` also reads.
// Safe to call from any thread; two writers of one path race only for which
// whole file wins, also in two processes.
//
// A writer killed midway leaves its temporary file ("." + name + ".tmp-" + 12
// hexadecimal digits) behind. Each write first removes those of its target
// whose writer is gone, and the engine start does so for its stored files.
// A writer holds an exclusive lock (flock) on its temporary file from its
// creation until the name is gone, and the lock dies with the writer, so a
// file whose lock is free and that was last written some seconds ago (the
// instant between creation and lock) belongs to nobody. Process ids in the
// name would not do: a process id is reused, and another copy of the program
// in another process namespace (a sandbox) shares the folder but not the ids.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace qd {

// What `read_file` reads and what it accepts.
struct ReadFileOptions {
  std::size_t limit = static_cast<std::size_t>(-1);  // read no more bytes than this
  // Follow no symbolic link, and refuse (EPERM) anything but a regular file
  // that belongs to this account: for files that another account must not plant.
  bool own_regular_file = false;
};

// Reads the file at `path` into `contents` (at most `options.limit` bytes).
// Gives 0, or the errno of the failed open, check or read (ENOMEM for a file
// too big for memory); `contents` then holds what was read so far.
int read_file(const std::filesystem::path& path, std::string& contents,
              const ReadFileOptions& options = {});

// How long ago a temporary file must have been last written before a sweep
// may take it for a dead writer's (its lock free).
inline constexpr std::chrono::seconds kStaleTemporaryAge{5};

// Creates `folder` and every missing folder above it with `mode` (the umask
// applies); a folder that exists already is fine. Fails with the error of the
// first folder that cannot be made, e.g. "Not a directory (os error 20)" when a
// parent is a file.
Status create_folders(const std::filesystem::path& folder, mode_t mode = 0777);

// Replaces `path` with `bytes`. A new file gets `mode` (the umask applies);
// use 0600 for secrets. The folder must exist. On failure the temporary file is
// removed and the old file, if any, is left as it was.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             mode_t mode);

// Removes the temporary files of `path` that a killed writer left behind, and
// no other: never one whose writer still runs, in this or another process.
// Best effort; failures are silent.
void remove_stale_temporaries(const std::filesystem::path& path);

// Writes `bytes` to a new file at `path` unless one exists already; then the
// existing file wins and this is no error (`*created` tells which). The file is
// complete on disk before it appears under its name.
Status create_file_exclusively(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode, bool* created);

}  // namespace qd
