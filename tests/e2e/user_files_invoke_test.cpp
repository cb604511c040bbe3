// The user-file and export commands through `kiru invoke`, one process per call.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/json.h"
#include "e2e/e2e_home.h"

namespace kiru::e2e {
namespace {

namespace fs = std::filesystem;

// Runs each command in a new process against one temporary home, so only files carry state from
// one call to the next. ok() and error() use EXPECT, so a wrong exit code is reported and the test
// goes on.
class UserFilesInvoke : public ::testing::Test {
 protected:
  fs::path home() const { return fs::canonical(home_.dir.path()); }
  fs::path key_dir() const { return home() / ".local" / "share" / "kiru"; }
  EnvChanges env() const {
    EnvChanges e = home_.env();
    // Without XDG_DATA_HOME the data folder falls back to ~/.local/share, which key_dir() counts
    // on; a value set on the test machine would move it.
    e["XDG_DATA_HOME"] = std::nullopt;
    return e;
  }
  test::RunResult invoke(const std::string& command, const json::Value& args) const {
    return run_kiru({"invoke", command, json::dump(args)}, env());
  }
  std::string ok(const std::string& command, const json::Value& args = json::Value::object()) const {
    test::RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    return r.out;
  }
  // Expects exit code 1 exactly, so a crash or another failure code does not pass as a refusal.
  std::string error(const std::string& command, const json::Value& args) const {
    test::RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    return r.err;
  }

  Home home_;
};

TEST_F(UserFilesInvoke, NotesFiles) {
  EXPECT_EQ(ok("check_user_files"), "{\"memory_md\":false,\"user_md\":false}\n");
  const std::string logs = ok("get_log_dir");
  EXPECT_TRUE(logs.ends_with("/.kiru/logs\"}\n")) << logs;
  // Asking for the log folder must not create it.
  EXPECT_FALSE(fs::exists(home() / ".kiru" / "logs"));

  // Type names are case-sensitive: "User" is refused here, while "user" is accepted below.
  EXPECT_EQ(error("save_user_file", {{"file_type", "User"}, {"content", "x"}}),
            "Unknown file type: User\n");
  EXPECT_FALSE(fs::exists(home() / ".kiru" / "USER.md"));

  // The reply is compared with the path as home_ spells it, not with the canonical form from
  // home().
  const fs::path user_md = home_.dir.path() / ".kiru" / "USER.md";
  EXPECT_EQ(ok("save_user_file", {{"file_type", "myinfo"}, {"content", "first"}}),
            json::dump(json::Value{{"path", user_md.string()}, {"status", "saved"}}) + "\n");
  // "myinfo" and "user" name the same file, and a second save replaces the text instead of adding
  // to it.
  ok("save_user_file", {{"file_type", "user"}, {"content", "second"}});
  EXPECT_EQ(read_file(user_md), "second");
  EXPECT_EQ(ok("check_user_files"), "{\"memory_md\":false,\"user_md\":true}\n");

  // With USER.md gone, the next check shows that saving "memory" turns on memory_md alone.
  fs::remove(user_md);
  ok("save_user_file", {{"file_type", "memory"}, {"content", "m"}});
  EXPECT_EQ(ok("check_user_files"), "{\"memory_md\":true,\"user_md\":false}\n");
}

TEST_F(UserFilesInvoke, Exports) {
  const std::string missing = (home() / "no-such" / "out.csv").string();
  EXPECT_EQ(error("export_file", {{"path", missing}, {"content", "x"}}),
            "Failed to write file: No such file or directory (os error 2)\n");
  // A failed export leaves no parent folder behind.
  EXPECT_FALSE(fs::exists(home() / "no-such"));

  const std::string out = (home() / "out.bin").string();
  // Empty base64 is valid input: it decodes to zero bytes and still creates the file.
  EXPECT_EQ(ok("export_file_binary", {{"path", out}, {"data_base64", ""}}),
            json::dump(json::Value{{"path", out}, {"status", "saved"}}) + "\n");
  EXPECT_EQ(read_file(out), "");
  // Removed so that the later exists() checks prove the refused calls wrote nothing.
  fs::remove(out);
  // One "A" byte is "QQ==". "QQ" lacks the padding; in "QR==" the R (ASCII 82) stands for 17,
  // 010001, whose low four bits should be zero; in "QQ=A" a symbol follows the "=" (ASCII 61) at
  // offset 2.
  for (auto [data, text] : {std::pair{"QQ", "Invalid base64: Invalid padding\n"},
                            {"QR==", "Invalid base64: Invalid last symbol 82, offset 1.\n"},
                            {"QQ=A", "Invalid base64: Invalid symbol 61, offset 2.\n"}}) {
    EXPECT_EQ(error("export_file_binary", {{"path", out}, {"data_base64", data}}), text);
  }
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(error("export_file", {{"path", out}}),
            "command export_file missing required key content\n");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(UserFilesInvoke, ExportsNeverReachTheDataOrKeyFolder) {
  const fs::path data = home() / ".kiru";
  fs::create_directories(data);
  fs::create_directories(key_dir());
  std::ofstream(data / "vault.enc") << "vault";
  std::ofstream(key_dir() / "key") << "key";
  fs::create_directory(home() / "docs");
  fs::create_symlink(data / "vault.enc", home() / "docs" / "link.csv");

  // The same vault file is reached directly, through ".." and through a symlink with a harmless
  // name, so comparing the path's text alone would not pass.
  for (const fs::path& target : {data / "vault.enc", home() / "docs" / ".." / ".kiru" / "vault.enc",
                                 home() / "docs" / "link.csv", key_dir() / "key"}) {
    EXPECT_EQ(error("export_file", {{"path", target.string()}, {"content", "overwritten"}}),
              "Failed to write file: target lies inside the application data directory\n")
        << target;
  }
  EXPECT_EQ(read_file(data / "vault.enc"), "vault");
  EXPECT_EQ(read_file(key_dir() / "key"), "key");

  // A target elsewhere in the same home still works, so the refusal covers the two folders and not
  // the whole home.
  ok("export_file", {{"path", (home() / "out.csv").string()}, {"content", "a,b"}});
  EXPECT_EQ(read_file(home() / "out.csv"), "a,b");
}

}  // namespace
}  // namespace kiru::e2e
