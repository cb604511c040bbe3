/*
 * Checks the file helpers against a real file system: whole-file replacement, reading, writing in
 * place, path resolution and containment. Replacement goes through a temporary, a sync, a rename
 * and a sync of the folder, and the tests look at what is left after each outcome. FileFaults
 * makes chosen writes or syncs fail, to reach errors a healthy disk would not give. Tests on the
 * FilesDir fixture share its scratch folder setup and removal.
 */
#include "common/files.h"
#include "common/files_testing.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kiru::files {
namespace {

// Reads through a plain stream, so what the helpers wrote is not judged by their own reader. A
// file that cannot be opened reads as empty.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ReplaceFile, ReplacesWholeFileWithModeAndLeavesNoTemporary) {
  auto dir = std::filesystem::temp_directory_path() / ("kiru-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = dir / "f.json";
  ASSERT_TRUE(replace_file(path, "first version, longer"));
  // The second text is shorter, so any tail of the first left behind would show.
  ASSERT_TRUE(replace_file(path, "second"));
  EXPECT_EQ(slurp(path), "second");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry means that f.json stands alone, with no temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(ReplaceFile, RemovesTemporariesOfWritersThatAreGone) {
  auto dir = std::filesystem::temp_directory_path() / ("kiru-stale-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);  // reaped: no process has this id now
  // A temporary is named after its target, the writer's process id and a further number. The
  // reaped child supplies an id with no process behind it.
  const std::string dead = fmt::format("f.json.tmp-{}-7", gone);
  const std::string alive = fmt::format("f.json.tmp-{}-7", ::getppid());
  // Three names that must survive: one whose writer, the parent process, still runs, one with no
  // numeric id, and one of a dead writer but for another target. The prefix "f.json.tmp-" is 11
  // characters, so substr(11) leaves the id and number.
  const std::string others[] = {alive, "f.json.tmp-x-1", "g.json.tmp-" + dead.substr(11)};
  std::ofstream(dir / dead) << "half";
  for (const std::string& name : others) std::ofstream(dir / name) << "kept";
  ASSERT_TRUE(replace_file(dir / "f.json", "whole"));
  EXPECT_FALSE(std::filesystem::exists(dir / dead));
  for (const std::string& name : others) EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
  std::filesystem::remove_all(dir);
}

TEST(ReplaceFile, FailureNamesTheSystemErrorAndKeepsNothing) {
  auto missing = std::filesystem::temp_directory_path() / "kiru-no-such-dir-xyz" / "f.json";
  auto r = replace_file(missing, "x");
  ASSERT_FALSE(r);
  // replace_file does not make the missing folder, unlike FileLock::acquire.
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(13), "Permission denied (os error 13)");
}

TEST(ReadFile, ReadsWholeFileOrGivesTheErrno) {
  auto dir = std::filesystem::temp_directory_path() / ("kiru-files-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string big(200000, 'x');
  // A NUL in the middle shows that the content is handled by length.
  big[123456] = '\0';
  ASSERT_TRUE(replace_file(dir / "f", big));
  // Earlier content must be replaced, not added to.
  std::string out = "stale";
  EXPECT_EQ(read_file_errno(dir / "f", out), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(read_file_errno(dir / "missing", out), ENOENT);
  // Opening a folder for reading can succeed, so the error may come from the read itself and must
  // still reach the caller.
  EXPECT_EQ(read_file_errno(dir, out), EISDIR);
  std::filesystem::remove_all(dir);
}

// A scratch folder removed with everything in it.
class FilesDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kiru-files-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable string.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Links in the temporary path are resolved here, since the expected results of resolve_path
    // are built from dir_ and would otherwise not match.
    dir_ = std::filesystem::canonical(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FilesDir, OutsideFileIsReadOnlyWhenRegularAndSmallEnough) {
  ASSERT_TRUE(replace_file(dir_ / "ok.csv", "a,b\n"));
  // Opening a fifo for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  ASSERT_TRUE(replace_file(dir_ / "big", std::string(2u << 20, 'x')));
  // Taken as a C string, this path ends at ok.csv, an existing file, so a check is needed before
  // the system call or the wrong file would be read.
  std::string with_nul = (dir_ / "ok.csv").string();
  with_nul += std::string("\0.txt", 5);

  EXPECT_EQ(read_outside_file(dir_ / "ok.csv").value(), "a,b\n");
  struct Case {
    std::filesystem::path path;
    std::size_t max;
    std::string error;
  } cases[] = {
      {dir_ / "fifo", OUTSIDE_FILE_MAX_BYTES, "not a regular file"},  // must not block
      {dir_, OUTSIDE_FILE_MAX_BYTES, "not a regular file"},
      {"/dev/zero", OUTSIDE_FILE_MAX_BYTES, "not a regular file"},
      {dir_ / "big", 1u << 20, "file is larger than 1 MiB"},
      {dir_ / "missing", OUTSIDE_FILE_MAX_BYTES, "No such file or directory (os error 2)"},
      {with_nul, OUTSIDE_FILE_MAX_BYTES, "Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    auto r = read_outside_file(c.path, c.max);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
  // The file is exactly 2 MiB, so the limit is inclusive. The same file is refused above with a
  // limit of 1 MiB.
  EXPECT_TRUE(read_outside_file(dir_ / "big", 2u << 20));
}

TEST_F(FilesDir, WriteFileTruncatesInPlaceAndCanRefuseALastLink) {
  const auto path = dir_ / "out.txt";
  ASSERT_EQ(write_file_errno(path, "a longer first text", 0600), 0);
  // Writing nothing still truncates the file.
  ASSERT_EQ(write_file_errno(path, "", 0644), 0);
  EXPECT_EQ(slurp(path), "");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // the mode is for new files only

  std::filesystem::create_symlink(path, dir_ / "link");
  // With false as the last argument a link at the end of the path gives ELOOP, and the next check
  // shows its target untouched. By default the link is followed.
  EXPECT_EQ(write_file_errno(dir_ / "link", "via link", 0600, false), ELOOP);
  EXPECT_EQ(slurp(path), "");
  EXPECT_EQ(write_file_errno(dir_ / "link", "via link", 0600), 0);
  EXPECT_EQ(slurp(path), "via link");
  EXPECT_EQ(write_file_errno(dir_ / "missing" / "f", "x", 0600), ENOENT);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

// Gives 0 when the file cannot be examined.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(FilesDir, SaveSyncsTheFileThenItsFolder) {
  testing::FileFaults faults;
  ASSERT_TRUE(replace_file(dir_ / "f.json", "new"));
  // One sync for the file's data and one for the folder, which makes the rename itself durable.
  EXPECT_EQ(faults.syncs(), 2);
  // A write may be split into several calls, so the number has a lower bound only.
  EXPECT_GE(faults.writes(), 1);

  // The folder's sync fails after the rename: the new content is kept, not undone.
  faults.fail_sync(2);
  EXPECT_TRUE(replace_file(dir_ / "f.json", "newer"));
  EXPECT_EQ(slurp(dir_ / "f.json"), "newer");
}

TEST_F(FilesDir, FailedSaveLeavesTheOldContentWhole) {
  const auto path = dir_ / "f.json";
  struct Case {
    const char* step;
    int write_at, sync_at, err;
    const char* error;
  } cases[] = {
      {"first write", 1, 0, ENOSPC, "No space left on device (os error 28)"},
      {"file sync", 0, 1, EIO, "Input/output error (os error 5)"},
  };
  for (const Case& c : cases) {
    // Runs before the faults are set up, so the old content is saved normally. The faults object
    // ends with each round, which keeps it away from the next round's save.
    ASSERT_TRUE(replace_file(path, "the old content, whole"));
    testing::FileFaults faults;
    // Each row has 1 for the step that should fail and 0 for the other, so one fault is tried at a
    // time.
    faults.fail_write(c.write_at, c.err);
    faults.fail_sync(c.sync_at, c.err);
    auto r = replace_file(path, "new");
    ASSERT_FALSE(r) << c.step;
    EXPECT_EQ(r.error(), c.error) << c.step;
    EXPECT_EQ(slurp(path), "the old content, whole") << c.step;
    // The failed save must also remove its own temporary, leaving f.json alone in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << c.step;
  }
}

TEST_F(FilesDir, SaveReplacesTheFileByRename) {
  const auto path = dir_ / "f.json";
  ASSERT_TRUE(replace_file(path, "old"));
  // The hard link keeps the old inode alive. A write in place would change the text seen through
  // both names, and the held inode's number cannot be given to the new file.
  std::filesystem::create_hard_link(path, dir_ / "reader");  // one that opened the old file
  const ino_t before = inode_of(path);
  ASSERT_TRUE(replace_file(path, "new"));
  EXPECT_NE(inode_of(path), before);
  EXPECT_EQ(slurp(path), "new");
  EXPECT_EQ(slurp(dir_ / "reader"), "old");
}

TEST_F(FilesDir, ResolvePathFollowsLinksAndDropsDotDot) {
  std::filesystem::create_directories(dir_ / "real" / "sub");
  std::filesystem::create_directory_symlink(dir_ / "real", dir_ / "alias");
  std::ofstream(dir_ / "real" / "file") << "x";
  std::filesystem::create_symlink(dir_ / "real" / "file", dir_ / "file_link");
  // The link's target is relative, so it counts from the folder of the link and not from the
  // working directory. It passes through alias to a file that does not exist yet.
  std::filesystem::create_symlink("alias/new.csv", dir_ / "dangling");
  std::filesystem::create_symlink("loop", dir_ / "loop");

  struct Case {
    std::filesystem::path in;
    std::filesystem::path out;
  };
  // The last components may be missing, since a path to be written often is. A trailing slash is
  // kept, "missing/.." cancels out although that folder does not exist, and an empty path stays
  // empty.
  const Case cases[] = {
      {dir_ / "real" / "file", dir_ / "real" / "file"},
      {dir_ / "alias" / "file", dir_ / "real" / "file"},
      {dir_ / "file_link", dir_ / "real" / "file"},
      {dir_ / "real" / "sub" / ".." / "file", dir_ / "real" / "file"},
      {dir_ / "alias" / "new.csv", dir_ / "real" / "new.csv"},
      {dir_ / "alias" / "missing" / ".." / "new.csv", dir_ / "real" / "new.csv"},
      {dir_ / "real" / "sub" / "", dir_ / "real" / "sub" / ""},
      {dir_ / "dangling", dir_ / "real" / "new.csv"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = resolve_path(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }

  EXPECT_EQ(resolve_path(dir_ / "loop").error(), "Too many levels of symbolic links (os error 40)");

  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir_ / "alias");
  auto relative = resolve_path("sub/../x.csv");
  // Restored before the checks, so a failed ASSERT cannot leave later tests in a folder that is
  // about to be removed.
  std::filesystem::current_path(here);
  ASSERT_TRUE(relative.has_value());
  // The working directory was entered through alias, yet the result names the real folder.
  EXPECT_EQ(*relative, dir_ / "real" / "x.csv");
}

TEST(PathWithin, ComparesWholeComponents) {
  EXPECT_TRUE(path_within("/home/a/.kiru/vault.enc", "/home/a/.kiru"));
  EXPECT_TRUE(path_within("/home/a/.kiru", "/home/a/.kiru"));
  EXPECT_TRUE(path_within("/home/a/.kiru/", "/home/a/.kiru/"));
  EXPECT_TRUE(path_within("/home/a/.kiru/x", "/home/a/.kiru/"));
  // The text starts with "/home/a/.kiru", but .kiru-old is a different component, so a plain
  // prefix test would be wrong here.
  EXPECT_FALSE(path_within("/home/a/.kiru-old/vault.enc", "/home/a/.kiru"));
  EXPECT_FALSE(path_within("/home/a/out.csv", "/home/a/.kiru"));
  // The relation runs one way: a folder is within itself, but its parent is not within it.
  EXPECT_FALSE(path_within("/home", "/home/a/.kiru"));
  EXPECT_FALSE(path_within("", "/home/a/.kiru"));
}

}  // namespace
}  // namespace kiru::files
