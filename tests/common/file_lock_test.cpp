/*
 * Checks the lock that keeps two processes from writing one file together, and the stamp that
 * tells whether a file was replaced. The lock test uses a forked child and two pipes: one tells
 * the child when to try, the other brings back its answer. The stamp tests use replace_file to
 * change the file.
 */
#include "common/file_lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/files.h"
#include "support/scratch_home.h"

namespace kiru::files {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, ExcludesAnotherProcessUntilReleased) {
  test::TempDir dir;
  const fs::path file = dir.path() / "sub" / "store.json";
  int answer[2];
  int go[2];
  ASSERT_EQ(::pipe(answer), 0);
  ASSERT_EQ(::pipe(go), 0);
  // Forked before the lock is taken, so the child shares none of our descriptors.
  pid_t pid = ::fork();
  // The child leaves through _exit on every path, so it neither runs the rest of the tests nor
  // destroys its copy of the scratch folder, which would delete the files under the parent.
  if (pid == 0) {
    char g;
    // Blocks until the parent writes to the pipe, which it does after taking the lock, so the
    // order is fixed.
    if (::read(go[0], &g, 1) != 1) ::_exit(1);
    auto theirs = FileLock::acquire(file);
    char c = theirs ? 'y' : 'n';
    ::_exit(::write(answer[1], &c, 1) == 1 ? 0 : 1);
  }
  auto ours = FileLock::acquire(file);
  ASSERT_TRUE(ours) << ours.error();
  struct stat st {};
  // The lock lives in its own file beside the data file, and acquire also makes the missing
  // folder, both for the owner alone.
  ASSERT_EQ(::stat((dir.path() / "sub" / "store.json.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() / "sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_EQ(::write(go[1], "g", 1), 1);
  pollfd p{answer[0], POLLIN, 0};
  // poll gives 0 when its 300 ms pass with nothing to read, which here means the child is still
  // waiting.
  EXPECT_EQ(::poll(&p, 1, 300), 0) << "the other process took the lock while we held it";
  { FileLock released = std::move(*ours); }
  char c = 0;
  // Moving the lock into the inner scope gave up ownership, and leaving that scope released it. If
  // ours still held the lock, this read would hang.
  ASSERT_EQ(::read(answer[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  int status = 0;
  ::waitpid(pid, &status, 0);
  for (int fd : {answer[0], answer[1], go[0], go[1]}) ::close(fd);
}

TEST(FileLock, ErrorWhenTheFolderCannotBeMade) {
  test::TempDir dir;
  ASSERT_TRUE(replace_file(dir.path() / "plain", "x"));
  // The parent of the path is a regular file, so the folder cannot be made there.
  auto lock = FileLock::acquire(dir.path() / "plain" / "store.json");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), "Not a directory (os error 20)");
}

TEST(FileStamp, EveryReplaceGivesANewStamp) {
  test::TempDir dir;
  const fs::path file = dir.path() / "f.json";
  // A missing file gives a stamp that says so, not an error.
  EXPECT_FALSE(file_stamp(file).exists);
  ASSERT_TRUE(replace_file(file, "same"));
  const FileStamp first = file_stamp(file);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(file_stamp(file), first);
  ASSERT_TRUE(replace_file(file, "same"));  // same size, maybe the same time: a new inode
  // The new file is made while the old one still exists, so the two cannot share an inode.
  EXPECT_NE(file_stamp(file), first);
}

}  // namespace
}  // namespace kiru::files
