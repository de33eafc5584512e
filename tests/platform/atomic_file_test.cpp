#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "support/temp_home.h"

namespace qd {
namespace {

using testing::read_file;
using testing::set_written_ago;
using testing::TempHome;
using testing::write_file;

using testing::mode_of;

std::size_t entries_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// Runs `body` in a child process and returns its wait status.
int in_child(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

class AtomicFile : public ::testing::Test {
 protected:
  TempHome home_;
  std::filesystem::path folder_ = home_.root() / "folder";
  std::filesystem::path file_ = folder_ / "registration.json";

  void SetUp() override { std::filesystem::create_directory(folder_); }
};

TEST_F(AtomicFile, WritesExactBytesWithTheGivenModeAndNoLeftovers) {
  mode_t old_mask = ::umask(022);
  ASSERT_TRUE(write_file_atomically(file_, std::string("a\0b\n", 4), 0600));
  EXPECT_EQ(read_file(file_), std::string("a\0b\n", 4));
  EXPECT_EQ(mode_of(file_), 0600u);
  ASSERT_TRUE(write_file_atomically(file_, "second", 0644));
  EXPECT_EQ(read_file(file_), "second");
  EXPECT_EQ(mode_of(file_), 0644u);
  ASSERT_TRUE(write_file_atomically(file_, "", 0600));
  EXPECT_EQ(read_file(file_), "");
  EXPECT_EQ(entries_in(folder_), 1u);
  ::umask(old_mask);
}

TEST_F(AtomicFile, FailureKeepsTheOldFileWholeAndRemovesTheTemporary) {
  write_file(file_, "old contents");
  // A folder in the target's place: the rename fails after the temporary is written.
  std::filesystem::path taken = folder_ / "taken";
  std::filesystem::create_directories(taken / "inside");
  EXPECT_EQ(write_file_atomically(taken, "new", 0600).error(), os_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(taken / "inside"));
  // A missing folder: nothing can be created.
  EXPECT_EQ(write_file_atomically(folder_ / "missing" / "f", "new", 0600).error(),
            os_error_text(ENOENT));
  // A parent that is a file.
  EXPECT_EQ(write_file_atomically(file_ / "f", "new", 0600).error(), os_error_text(ENOTDIR));
  EXPECT_EQ(read_file(file_), "old contents");
  EXPECT_EQ(entries_in(folder_), 2u);
}

// A writer that meets a resource limit: refused a descriptor or a size, it
// reports the system's error; killed by SIGXFSZ (its default action) in the
// middle of the write, it leaves its temporary behind. The old file stays
// whole either way.
TEST_F(AtomicFile, AWriterStoppedByALimitKeepsTheOldFile) {
  const struct {
    const char* what;
    int resource;
    rlim_t limit;
    bool ignore_sigxfsz;
    int error;  // 0: the writer is killed by SIGXFSZ
  } cases[] = {
      {"no free descriptor", RLIMIT_NOFILE, 3, false, EMFILE},  // only 0, 1 and 2
      {"past the file size limit", RLIMIT_FSIZE, 1000, true, EFBIG},
      {"killed mid-way", RLIMIT_FSIZE, 1000, false, 0},
  };
  const std::string big(64 * 1024, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directory(folder_);
    write_file(file_, "old contents");
    const int status = in_child([&] {
      if (c.ignore_sigxfsz) ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.limit, c.limit};
      if (::setrlimit(c.resource, &limit) != 0) return 2;
      auto written = write_file_atomically(file_, big, 0600);
      return !written && written.error() == os_error_text(c.error) ? 0 : 1;
    });
    EXPECT_EQ(read_file(file_), "old contents");
    if (c.error != 0) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(entries_in(folder_), 1u);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // Its temporary file stays behind until a later write finds it stale.
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_))
      if (entry.path() != file_) left.push_back(entry.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].filename().string().starts_with(".registration.json.tmp-")) << left[0];
    set_written_ago(left[0], 2 * kStaleTemporaryAge);
    ASSERT_TRUE(write_file_atomically(file_, "new contents", 0600));
    EXPECT_EQ(read_file(file_), "new contents");
    EXPECT_EQ(entries_in(folder_), 1u);
  }
}

// A write removes the temporary files of its own target whose writers are
// gone, and only those: not one written moments ago (its writer may be about
// to lock it), not one whose writer holds its lock (another copy of the
// program), not one of another name or kind.
TEST_F(AtomicFile, AWriteRemovesOnlyTheStaleTemporariesOfItsTarget) {
  const std::string own = ".registration.json.tmp-";
  const auto at = [&](const std::string& name) { return folder_ / name; };
  const std::vector<std::string> stale = {own + "0123456789ab", own + "ffffffffffff"};
  const std::string young = own + "aaaaaaaaaaaa";
  const std::string held = own + "bbbbbbbbbbbb";
  const std::vector<std::string> others = {
      own + "0123456789",
      own + "0123456789abc",
      own + "0123456789AB",
      "registration.json.tmp-0123456789ab",
      ".log-path.json.tmp-0123456789ab",
      ".registration.json.tmp-cccccccccccc",  // a folder
  };
  for (const auto& name : stale) write_file(at(name), "sealed");
  write_file(at(young), "sealed");
  write_file(at(held), "sealed");
  for (const auto& name : others) {
    if (name.ends_with("cccccccccccc")) {
      std::filesystem::create_directory(at(name));
    } else {
      write_file(at(name), "x");
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    if (entry.path().filename() != young) set_written_ago(entry.path(), 2 * kStaleTemporaryAge);
  UniqueFd writer(::open(at(held).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  ASSERT_TRUE(write_file_atomically(file_, "new", 0600));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(at(name))) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(at(name))) << name;
  EXPECT_TRUE(std::filesystem::exists(at(young)));
  EXPECT_TRUE(std::filesystem::exists(at(held)));

  writer.reset();  // that writer ends
  remove_stale_temporaries(file_);
  EXPECT_FALSE(std::filesystem::exists(at(held)));
  EXPECT_TRUE(std::filesystem::exists(at(young)));
}

TEST_F(AtomicFile, CreatesFoldersWithMissingParents) {
  std::filesystem::path deep = folder_ / "a" / "b" / "c";
  ASSERT_TRUE(create_folders(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_TRUE(create_folders(deep));  // existing is fine
  ASSERT_TRUE(create_folders(folder_ / "private", 0700));
  EXPECT_EQ(mode_of(folder_ / "private") & 0077, 0u);
  write_file(folder_ / "file", "x");
  EXPECT_EQ(create_folders(folder_ / "file" / "sub" / "deeper").error(), os_error_text(ENOTDIR));
  EXPECT_EQ(create_folders(folder_ / "file").error(), os_error_text(EEXIST));
}

TEST_F(AtomicFile, ExclusiveCreationKeepsTheFirstFile) {
  bool created = false;
  ASSERT_TRUE(create_file_exclusively(file_, "first", 0600, &created));
  EXPECT_TRUE(created);
  ASSERT_TRUE(create_file_exclusively(file_, "second", 0600, &created));
  EXPECT_FALSE(created);
  EXPECT_EQ(read_file(file_), "first");
  EXPECT_EQ(entries_in(folder_), 1u);
}

TEST_F(AtomicFile, ReadsFilesWholeOrUpToALimitAndSaysWhyNot) {
  write_file(file_, "0123456789");
  std::filesystem::create_symlink(file_, folder_ / "link");
  const ReadFileOptions own{.own_regular_file = true};
  const struct {
    std::filesystem::path path;
    ReadFileOptions options;
    int error;
    std::string contents;
  } cases[] = {
      {file_, {}, 0, "0123456789"},
      {file_, {.limit = 4}, 0, "0123"},
      {folder_ / "link", {}, 0, "0123456789"},
      {folder_ / "link", own, ELOOP, ""},  // a planted link is not followed
      {folder_, own, EPERM, ""},           // nor is anything but a regular file read
      {folder_ / "missing", {}, ENOENT, ""},
  };
  for (const auto& c : cases) {
    std::string contents = "old";
    EXPECT_EQ(qd::read_file(c.path, contents, c.options), c.error) << c.path;
    EXPECT_EQ(contents, c.contents) << c.path;
  }
}

}  // namespace
}  // namespace qd
