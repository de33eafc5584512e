// Files that are replaced whole or not at all, and folders created with their
// missing parents.
//
// `write_file_atomically` writes a temporary file beside the target, flushes it
// to disk, renames it over the target and flushes the folder, so a crash or a
// failure at any point leaves either the old file or the new one, never a
// mixture. Failures come back as the operating system's error text. Used by
// the stored registration, the stored log path and the protection key file.
// Safe to call from any thread; two writers of one path race only for which
// whole file wins.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/result.h"

namespace qd {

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

// Writes `bytes` to a new file at `path` unless one exists already; then the
// existing file wins and this is no error (`*created` tells which). The file is
// complete on disk before it appears under its name.
Status create_file_exclusively(const std::filesystem::path& path, std::string_view bytes,
                               mode_t mode, bool* created);

}  // namespace qd
