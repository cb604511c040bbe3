#include "common/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace kiru::files {
namespace {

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
  ASSERT_TRUE(replace_file(path, "second"));
  EXPECT_EQ(slurp(path), "second");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

TEST(ReplaceFile, FailureNamesTheSystemErrorAndKeepsNothing) {
  auto missing = std::filesystem::temp_directory_path() / "kiru-no-such-dir-xyz" / "f.json";
  auto r = replace_file(missing, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(13), "Permission denied (os error 13)");
}

TEST(ReadFile, ReadsWholeFileOrGivesTheErrno) {
  auto dir = std::filesystem::temp_directory_path() / ("kiru-files-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string big(200000, 'x');
  big[123456] = '\0';
  ASSERT_TRUE(replace_file(dir / "f", big));
  std::string out = "stale";
  EXPECT_EQ(read_file_errno(dir / "f", out), 0);
  EXPECT_EQ(out, big);
  EXPECT_EQ(read_file_errno(dir / "missing", out), ENOENT);
  EXPECT_EQ(read_file_errno(dir, out), EISDIR);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kiru::files
