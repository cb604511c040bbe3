/*
 * Exercises the functions that write files for the user: notes saved under fixed names in the data
 * directory, and exports to a path the caller chooses. Each test runs in its own scratch home and
 * looks at the disk as well as the result, because a refusal must also leave nothing behind.
 * Exports have several conditions, which the tests take in turn: where the target lies, what kind
 * of file it is and, for binary data, whether the base64 text is well formed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "schedules/commands.h"
#include "support/scratch_home.h"

namespace kiru::schedules {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CRLF and NUL bytes as they are. A file that cannot be opened reads as an empty
// string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// HOME and the key folder's XDG_DATA_HOME in a fresh temporary folder; nothing made.
class UserFiles : public ::testing::Test {
 protected:
  // Links in the path are resolved here, so paths built from it are in resolved form.
  // fs::canonical throws if the folder does not exist.
  fs::path home() const { return fs::canonical(home_.home()); }
  fs::path data_dir() const { return home() / ".kiru"; }
  fs::path key_dir() const { return home() / "xdg" / "kiru"; }

  test::ScratchHome home_;
  // Built from home_, so it must stay declared after it: members are initialised in declaration
  // order.
  test::EnvVar xdg_{"XDG_DATA_HOME", (home_.home() / "xdg").string()};
};

TEST_F(UserFiles, LogDirIsOnlyAPath) {
  auto r = get_log_dir();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)["path"], (home_.home() / ".kiru" / "logs").string());
  // Asking for the path must not create even the parent folder.
  EXPECT_FALSE(fs::exists(home_.home() / ".kiru"));
}

TEST_F(UserFiles, SavingCreatesTheDataDirectoryAndTheFile) {
  EXPECT_EQ(*check_user_files(), json::Value({{"memory_md", false}, {"user_md", false}}));
  EXPECT_FALSE(fs::exists(home_.home() / ".kiru"));

  auto saved = save_user_file("memory", "# Notes\r\n");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const fs::path file = home_.home() / ".kiru" / "memory.md";
  EXPECT_EQ(*saved, json::Value({{"path", file.string()}, {"status", "saved"}}));
  EXPECT_EQ(slurp(file), "# Notes\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for anyone else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*check_user_files(), json::Value({{"memory_md", true}, {"user_md", false}}));
}

TEST_F(UserFiles, FileTypesNameTheirFilesExactly) {
  ASSERT_TRUE(save_user_file("user", "first").has_value());
  // "user" and "myinfo" both mean USER.md, so the second save replaces the first.
  ASSERT_TRUE(save_user_file("myinfo", "second").has_value());
  EXPECT_EQ(slurp(data_dir() / "USER.md"), "second");
  // Types match exactly: another case, a leading blank or the file's own name is refused, and no
  // file is touched.
  for (const char* type : {"User", "", "MEMORY", "memory.md", " user"}) {
    auto r = save_user_file(type, "x");
    ASSERT_FALSE(r.has_value()) << type;
    EXPECT_EQ(r.error(), std::string("Unknown file type: ") + type);
  }
  EXPECT_EQ(slurp(data_dir() / "USER.md"), "second");
  EXPECT_FALSE(fs::exists(data_dir() / "memory.md"));
  // A folder of that name counts as present.
  fs::create_directory(data_dir() / "memory.md");
  EXPECT_EQ((*check_user_files())["memory_md"], true);
  // The system's error text comes through without the "Failed to write file" prefix that exports
  // add.
  EXPECT_EQ(save_user_file("memory", "x").error(), "Is a directory (os error 21)");
}

TEST_F(UserFiles, ExportsWriteTextAndBytesWhereThePageSays) {
  const fs::path out = home() / "out.csv";
  auto text = export_file(out.string(), "a,b\n1,2\n");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, json::Value({{"path", out.string()}, {"status", "saved"}}));
  EXPECT_EQ(slurp(out), "a,b\n1,2\n");

  ASSERT_TRUE(export_file_binary(out.string(), "AP8=").has_value());
  // "AP8=" encodes the two bytes 00 and FF. The expected string is given its length because a
  // plain literal would end at the NUL.
  EXPECT_EQ(slurp(out), std::string("\x00\xff", 2));
  ASSERT_TRUE(export_file_binary(out.string(), "").has_value());
  EXPECT_EQ(slurp(out), "");

  // An export does not create missing parent folders, unlike save_user_file, which makes the data
  // directory.
  const std::string missing = (home() / "no-such" / "out.csv").string();
  EXPECT_EQ(export_file(missing, "x").error(),
            "Failed to write file: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(home() / "no-such"));
}

TEST_F(UserFiles, ExportsGoOnlyToRegularFilesNamedWhole) {
  const fs::path fifo = home() / "pipe.csv";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO without a reader for writing would wait forever.
  EXPECT_EQ(export_file(fifo.string(), "x").error(), "Failed to write file: not a regular file");
  EXPECT_EQ(export_file(home().string(), "x").error(), "Failed to write file: not a regular file");
  const fs::path good = home() / "good.csv";
  // The explicit length 5 keeps the NUL in the name. A C path ends at the NUL, so a write would
  // land in good.csv, which is not the name that was given.
  EXPECT_EQ(export_file(good.string() + std::string("\0.txt", 5), "x").error(),
            "Failed to write file: Invalid argument (os error 22)");
  EXPECT_FALSE(fs::exists(good));
}

TEST_F(UserFiles, ARelativeExportLandsUnderTheWorkingDirectory) {
  fs::create_directory(home() / "work");
  const fs::path here = fs::current_path();
  fs::current_path(home() / "work");
  auto r = export_file("report.txt", "hi");
  // The working directory belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  fs::current_path(here);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["path"], "report.txt");
  EXPECT_EQ(slurp(home() / "work" / "report.txt"), "hi");
}

TEST_F(UserFiles, BadBase64WritesNothing) {
  const fs::path out = home() / "bin.dat";
  struct Case {
    const char* data;
    const char* error;
  };
  // QQ lacks its padding. In QR== the R has the value 17, or 010001; its last four bits belong to
  // no byte and must be zero, and 82 is the character code of R. 61 is the = that stands before
  // another symbol, and 10 is the trailing newline, which is not skipped.
  for (const Case& c : {Case{"QQ", "Invalid base64: Invalid padding"},
                        Case{"QR==", "Invalid base64: Invalid last symbol 82, offset 1."},
                        Case{"QQ=A", "Invalid base64: Invalid symbol 61, offset 2."},
                        Case{"QUJD\n", "Invalid base64: Invalid symbol 10, offset 4."}}) {
    auto r = export_file_binary(out.string(), c.data);
    ASSERT_FALSE(r.has_value()) << c.data;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(UserFiles, ExportsIntoTheDataOrKeyFolderAreRefused) {
  fs::create_directories(data_dir());
  fs::create_directories(key_dir());
  std::ofstream(data_dir() / "vault.enc") << "vault";
  std::ofstream(key_dir() / "key") << "key";
  fs::create_directory(home() / "docs");
  fs::create_symlink(data_dir() / "vault.enc", home() / "docs" / "vault_link");
  fs::create_directory_symlink(data_dir(), home() / "docs" / "dir_link");
  // A dangling link into the data directory would create a file there.
  fs::create_symlink(data_dir() / "new_session.json", home() / "docs" / "dangling");

  const std::string refused = "Failed to write file: target lies inside the application data directory";
  // Links and ".." must be followed before folders are compared, also for a target that does not
  // exist yet, such as schedules.json through dir_link. The data directory itself gets this
  // message too, not the one about regular files.
  for (const fs::path& target :
       {data_dir() / "vault.enc", home() / "docs" / ".." / ".kiru" / "vault.enc",
        home() / "docs" / "vault_link", home() / "docs" / "dir_link" / "schedules.json",
        key_dir() / "key", data_dir(), home() / "docs" / "dangling"}) {
    EXPECT_EQ(export_file(target.string(), "overwritten").error(), refused) << target;
    // "eA==" is valid base64 for "x", so the refusal comes from the target's place and not from
    // the data.
    EXPECT_EQ(export_file_binary(target.string(), "eA==").error(), refused) << target;
  }
  EXPECT_EQ(slurp(data_dir() / "vault.enc"), "vault");
  EXPECT_EQ(slurp(key_dir() / "key"), "key");
  EXPECT_FALSE(fs::exists(data_dir() / "schedules.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "new_session.json"));

  // Beside the data directory is fine, also through ".." or a dangling link.
  ASSERT_TRUE(export_file((data_dir() / ".." / "out.csv").string(), "ok").has_value());
  EXPECT_EQ(slurp(home() / "out.csv"), "ok");
  // A relative link target counts from the link's own folder, docs, so this one points to made.csv
  // in home, which the export then creates.
  fs::create_symlink("../made.csv", home() / "docs" / "outside");
  ASSERT_TRUE(export_file((home() / "docs" / "outside").string(), "made").has_value());
  EXPECT_EQ(slurp(home() / "made.csv"), "made");
}

}  // namespace
}  // namespace kiru::schedules
