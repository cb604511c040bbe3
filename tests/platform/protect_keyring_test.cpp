// Where the protection key is held. The keyring cases each run in a child copy of
// this program inside a private session bus with an unlocked gnome-keyring and a
// temporary HOME, since a process keeps its bus and its decision for life.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log.h"
#include "platform/protect.h"
#include "platform/protect_keyring.h"
#include "support/run_kiru.h"
#include "support/scratch_home.h"

namespace kiru::platform {
namespace {

namespace fs = std::filesystem;

// run_child sets this to 1 for the copy it starts. ProtectKeyringChild skips without it, so an
// ordinary run with disabled tests switched on does not touch the keyring of whoever runs it.
constexpr const char* CHILD_FLAG = "KIRU_TEST_KEYRING_CHILD";
// The Locked case compares this text whole against the library error, and LockedVault looks for it
// inside kiru's stderr, so a change of wording or code must reach both.
constexpr const char* LOCKED = "The login keyring is locked (0x8009000B)";

// Starts the keyring on the private bus, then runs the given command.
constexpr const char* KEYRING_SESSION =
    "printf %s kiru-test-login | gnome-keyring-daemon --unlock --components=secrets "
    ">/dev/null || exit 97; exec \"$@\"";

// Walks PATH entry by entry and stops at the first hit. An unset PATH is read as an empty list and
// gives false, and empty entries are skipped instead of standing for the current directory.
bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// HOME is read on each call, so the same helper follows the scratch home in the parent and the
// HOME handed to a child session.
fs::path key_file() {
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".local" / "share" / "kiru" / "protect.key";
}

// A file that cannot be opened reads as an empty string, so comparing with bytes taken earlier
// also notices a file that has since been deleted.
std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---- the parent side -----------------------------------------------------

class ProtectKeyring : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    // Only the exact value "true" counts as CI. There, missing tools fail the case, because a skip
    // would let the keyring cases drop out of the pipeline unnoticed. Elsewhere they just skip.
    bool ci = std::getenv("CI") && std::string_view(std::getenv("CI")) == "true";
    if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon")) {
      if (ci) FAIL() << "dbus-run-session and gnome-keyring-daemon are needed (scripts/setup)";
      GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";
    }
    ScratchHomeTest::SetUp();
    fs::create_directories(root() / "run");
    // A runtime directory has to be accessible to its owner alone. create_directories leaves the
    // mode to the umask, so it is set to 0700 explicitly.
    fs::permissions(root() / "run", fs::perms::owner_all);
  }

  // Runs `command` inside a fresh keyring session with this HOME.
  test::RunResult in_session(std::vector<std::string> command,
                             test::EnvChanges extra = {}) const {
    // The leading -- ends the options of dbus-run-session. The last "sh" becomes $0 of the script,
    // so the command starts at $1 and the script's exec "$@" runs it whole. Without that word the
    // command's first element would be lost.
    std::vector<std::string> args = {"--", "sh", "-c", KEYRING_SESSION, "sh"};
    args.insert(args.end(), command.begin(), command.end());
    // Assigned after the caller's entries are in place, so these two win over the same names in
    // extra.
    extra["HOME"] = home().string();
    extra["XDG_RUNTIME_DIR"] = (root() / "run").string();
    // env looks dbus-run-session up in PATH, as on_path did. The full chain is env,
    // dbus-run-session, sh with the keyring script, then the command, which replaces the shell. An
    // exit code of 97 therefore points to the keyring daemon and not to the case.
    return test::run_program("/usr/bin/env", [&] {
      std::vector<std::string> a = {"dbus-run-session"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }(), extra);
  }

  // Runs one of the child cases below in its own session.
  void run_child(const std::string& name) const {
    // Resolves to the binary now running, so the child is the same build whatever the working
    // directory or the name it was started by.
    auto self = fs::read_symlink("/proc/self/exe").string();
    // The DISABLED_ prefix keeps the child cases out of normal runs, so the copy must ask for
    // disabled tests, and the filter narrows it to exactly one.
    auto r = in_session({self, "--gtest_also_run_disabled_tests",
                         "--gtest_filter=ProtectKeyringChild.DISABLED_" + name},
                        {{CHILD_FLAG, "1"}});
    EXPECT_EQ(r.exit_code, 0) << name << "\n" << r.out << r.err;
    // Exit code 0 is not enough: a filter that matches nothing and a skipped test also end with 0.
    // Only a test that really ran and passed prints this line, so a misspelt child name fails
    // here.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  }
};

TEST_F(ProtectKeyring, FreshUserGetsTheKeyInTheKeyring) { run_child("FreshUser"); }
TEST_F(ProtectKeyring, KeyFileMovesIntoTheKeyring) { run_child("FileUserMoves"); }
TEST_F(ProtectKeyring, FailedReadBackKeepsTheFile) { run_child("ReadBackFails"); }
TEST_F(ProtectKeyring, LockedKeyringMakesNoNewKey) { run_child("Locked"); }
TEST_F(ProtectKeyring, ForcedFileLeavesTheKeyringAlone) { run_child("ForcedFile"); }
TEST_F(ProtectKeyring, LockedKeyringIsNoEmptyVault) {
  if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
  run_child("LockedVault");
}

// A protected file written by one process opens in the next, in both modes.
TEST_F(ProtectKeyring, VaultOutlivesTheProcessThroughInvoke) {
  if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
  // With sh -c the word after the script is $0, here the kiru binary. The output of vault_set is
  // dropped so that r.out holds only the answer of vault_get, and && ends the script with the
  // failing code if the write fails.
  const std::string script =
      "\"$0\" invoke vault_set '{\"field_path\":\"a.b\",\"value\":\"kept\"}' >/dev/null && "
      "exec \"$0\" invoke vault_get '{\"field_path\":\"a.b\"}'";
  // No value stands for the automatic choice, which ends in the keyring because the session has
  // one; "file" forces the key file.
  for (std::optional<std::string> store : {std::optional<std::string>{}, std::optional<std::string>{"file"}}) {
    // The first round leaves a vault sealed under its own key in this HOME. Starting the second
    // round from an empty directory keeps it from meeting that vault.
    fs::remove_all(home());
    fs::create_directories(home());
    auto r = in_session({"sh", "-c", script, KIRU_BINARY}, {{"KIRU_PROTECT_KEY_STORE", store}});
    std::string mode = store.value_or("auto");
    EXPECT_EQ(r.exit_code, 0) << mode << ": " << r.err;
    EXPECT_EQ(r.out, "{\"value\":\"kept\"}\n") << mode << ": " << r.err;
    // The key file must be there exactly when it was asked for, so this also shows that the
    // automatic round did not quietly fall back to it.
    EXPECT_EQ(fs::exists(home() / ".local/share/kiru/protect.key"), store.has_value()) << mode;
  }
}

class ProtectKeyStore : public test::ScratchHomeTest {};

// Without a session bus the key file serves as before; forcing the keyring fails.
TEST_F(ProtectKeyStore, NoSessionBusMeansTheFile) {
  // An empty store leaves the variable unset, and an empty error means that protecting must
  // succeed.
  struct Case {
    std::optional<std::string> store;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"file", std::nullopt},
      {"keyring", "No login keyring is available (0x80090016)"},
      {"wallet", "KIRU_PROTECT_KEY_STORE must be file or keyring (0x80070057)"},
  };
  for (const auto& c : cases) {
    // The choice of key source is kept for the life of the process. Without this, later cases
    // would reuse the first one's choice and never look at their own setting.
    testing::forget_key_source();
    // Removes the key file of the case before, so the existence checks below speak about this case
    // alone.
    fs::remove_all(home() / ".local");
    test::EnvVar store("KIRU_PROTECT_KEY_STORE", c.store);
    auto blob = dpapi_protect("x");
    std::string name = c.store.value_or("unset");
    if (c.error) {
      ASSERT_FALSE(blob) << name;
      EXPECT_EQ(blob.error(), *c.error) << name;
      // A refused setting must not leave a key behind as a side effect.
      EXPECT_FALSE(fs::exists(key_file())) << name;
    } else {
      ASSERT_TRUE(blob) << name << ": " << blob.error();
      EXPECT_TRUE(fs::exists(key_file())) << name;
    }
  }
  // Tests that follow in this process must not inherit the last case's choice.
  testing::forget_key_source();
}

// ---- the child side: each runs inside its own keyring session -----------

class ProtectKeyringChild : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv(CHILD_FLAG)) GTEST_SKIP() << "runs inside ProtectKeyring";
    ::unsetenv("KIRU_PROTECT_KEY_STORE");
    testing::forget_key_source();
  }
  // A blob made under a key file, as today's users have them.
  std::string blob_under_key_file(std::string_view text) {
    ::setenv("KIRU_PROTECT_KEY_STORE", "file", 1);
    auto blob = dpapi_protect(text);
    ::unsetenv("KIRU_PROTECT_KEY_STORE");
    // The next call decides afresh under the default setting, and so meets a key file next to a
    // keyring without a key, which is the state the callers start from.
    testing::forget_key_source();
    // These are EXPECTs because ASSERT cannot be used in a function that returns a value; on
    // failure the caller gets an empty blob.
    EXPECT_TRUE(blob) << blob.error();
    EXPECT_TRUE(fs::exists(key_file()));
    EXPECT_EQ(keyring::find_key().state, keyring::State::absent);
    return blob.value_or("");
  }
};

TEST_F(ProtectKeyringChild, DISABLED_FreshUser) {
  for (const char* store : {"", "keyring"}) {
    // Otherwise the second round would find the key stored by the first and no longer be a fresh
    // user.
    ASSERT_TRUE(keyring::testing::remove_key());
    testing::forget_key_source();
    ::setenv("KIRU_PROTECT_KEY_STORE", store, 1);
    log::Capture logs;
    auto blob = dpapi_protect("fresh");
    ASSERT_TRUE(blob) << store << ": " << blob.error();
    EXPECT_TRUE(logs.contains("[Protect] Key held in the login keyring")) << store;
    EXPECT_FALSE(fs::exists(key_file())) << store;
    testing::forget_key_source();  // as a second process
    auto back = dpapi_unprotect(*blob);
    ASSERT_TRUE(back) << store << ": " << back.error();
    EXPECT_EQ(*back, "fresh");
    EXPECT_FALSE(fs::exists(key_file())) << store;
  }
}

TEST_F(ProtectKeyringChild, DISABLED_FileUserMoves) {
  ::setenv("KIRU_PROTECT_KEY_STORE", "file", 1);
  // Taken under the file key before the move. The comparison at the end shows that the very same
  // key was carried over, not replaced by a new one.
  auto secret = user_secret("purpose");
  ASSERT_TRUE(secret);
  std::string blob = blob_under_key_file("old secret");

  log::Capture logs;
  // The move is a side effect of this first use: the call must both open the old blob and leave
  // the key in the keyring only.
  auto back = dpapi_unprotect(blob);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "old secret");
  EXPECT_TRUE(logs.contains("[Protect] Key held in the login keyring (moved from the key file)"));
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_EQ(keyring::find_key().state, keyring::State::found);

  testing::forget_key_source();  // the next start finds it in the keyring
  back = dpapi_unprotect(blob);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "old secret");
  EXPECT_EQ(user_secret("purpose"), secret);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(ProtectKeyringChild, DISABLED_ReadBackFails) {
  std::string blob = blob_under_key_file("kept");
  std::string key_before = file_bytes(key_file());
  testing::fail_keyring_read_back(true);
  log::Capture logs;
  auto back = dpapi_unprotect(blob);
  // Switched off before the assertions, since a failing ASSERT returns at once and would leave the
  // fault switched on.
  testing::fail_keyring_read_back(false);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, "kept");
  // The key file may go only once the stored copy has been read back. With that read failing, its
  // bytes must be untouched and the blob must still open.
  EXPECT_EQ(file_bytes(key_file()), key_before);
  EXPECT_TRUE(logs.contains("could not be moved into the login keyring"));
  EXPECT_TRUE(logs.contains("the key file is kept"));
}

TEST_F(ProtectKeyringChild, DISABLED_Locked) {
  std::string blob = blob_under_key_file("locked away");
  std::string key_before = file_bytes(key_file());
  // Locked only now, because blob_under_key_file checks that the keyring has no key and expects a
  // definite answer.
  ASSERT_TRUE(keyring::testing::lock_default_collection());
  auto r = dpapi_unprotect(blob);
  // The key file that could open this blob is still on disk, yet a locked keyring is an error and
  // not a reason to fall back to the file.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), LOCKED);
  EXPECT_EQ(file_bytes(key_file()), key_before);

  // Nor does a user without any key get one while it is locked.
  fs::remove(key_file());
  auto fresh = dpapi_protect("new");
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error(), LOCKED);
  EXPECT_FALSE(fs::exists(key_file()));
}

// The vault's key comes from the keyring: locked, its reads reject and its file
// stays as it was.
TEST_F(ProtectKeyringChild, DISABLED_LockedVault) {
  // Each call starts a separate kiru process, so no key or decision made by one command can serve
  // the next.
  auto invoke = [](const std::string& command, const std::string& args) {
    return test::run_kiru({"invoke", command, args});
  };
  auto set = invoke("vault_set", R"({"field_path":"teller.app_id","value":"kept"})");
  ASSERT_EQ(set.exit_code, 0) << set.err;
  fs::path vault = fs::path(std::getenv("HOME")) / ".kiru" / "vault.enc";
  std::string before = file_bytes(vault);
  ASSERT_TRUE(keyring::testing::lock_default_collection());
  const std::pair<const char*, const char*> reads[] = {
      {"vault_list", R"({"prefix":"teller."})"}, {"vault_get", R"({"field_path":"teller.app_id"})"}};
  for (const auto& [command, args] : reads) {
    auto r = invoke(command, args);
    // A locked keyring must come out as a failed command that names the cause, not as a successful
    // answer with nothing in it.
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    EXPECT_NE(r.err.find(LOCKED), std::string::npos) << command << ": " << r.err;
  }
  // Failed reads must not rewrite the vault, for instance with an empty one.
  EXPECT_EQ(file_bytes(vault), before);
}

TEST_F(ProtectKeyringChild, DISABLED_ForcedFile) {
  ::setenv("KIRU_PROTECT_KEY_STORE", "file", 1);
  auto blob = dpapi_protect("on disk");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_TRUE(fs::exists(key_file()));
  // The session's keyring is unlocked and usable here, so a missing key in it comes from the
  // setting and not from a lack of access.
  EXPECT_EQ(keyring::find_key().state, keyring::State::absent);
  EXPECT_EQ(*dpapi_unprotect(*blob), "on disk");
}

}  // namespace
}  // namespace kiru::platform
