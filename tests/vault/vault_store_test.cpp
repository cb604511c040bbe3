/*
 * Tests the encrypted key and value store through its public calls and through the files it leaves
 * on disk. The fixture points the store at vault.enc in the scratch data directory; a test then
 * saves entries, often changes the file by hand, calls reload() to drop the map in memory, and
 * reads again. Loading happens on the first operation after reload(), so a log capture has to be
 * in place before that operation. Later tests cover failed writes, threads, other processes and a
 * poisoned lock.
 */
#include "vault/vault_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "common/json.h"
#include "common/log.h"
#include "support/processes.h"
#include "temp_home.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;
using test::in_processes;

// The lines the store wrote straight to standard error.
std::vector<std::string> raw_log_lines(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& l : cap.lines()) {
    // Ordinary log lines are dropped, so an empty result means no raw line was written, not that
    // nothing was logged.
    if (l.raw) out.push_back(l.message);
  }
  return out;
}

// Takes its argument by value so that a temporary can be sorted; key listings go through it
// because the tests do not rely on their order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Compared as a whole list, so a missing, extra or reordered line fails as well.
const std::vector<std::string> BOTH_FAILED = {
    "vault: decryption failed, attempting backup recovery",
    "vault: backup recovery also failed, starting with empty vault"};

class VaultStore : public testenv::VaultHome {
 protected:
  void SetUp() override {
    // The base goes first so that vault_file() is worked out with the scratch HOME in place.
    VaultHome::SetUp();
    vault_set_file_path(vault_file());
  }
  static std::optional<std::string> get(std::string_view key) {
    auto r = vault_entry_get(key);
    EXPECT_TRUE(r) << r.error();
    // The result has two layers: an error, or an optional that is empty for an absent key. An
    // error is recorded as a test failure and then returned as nullopt, so the calling test
    // carries on.
    return r.value_or(std::nullopt);
  }
  static void set(std::string_view key, std::string_view value) {
    auto r = vault_entry_set(key, value);
    // ASSERT leaves this helper alone, not the test that called it; the test continues after a
    // failed save.
    ASSERT_TRUE(r) << r.error();
  }
};

TEST_F(VaultStore, KeepsEntriesAcrossReload) {
  set("teller.app_id", "app_1");
  set("teller.enrollments", "[]");
  set("brandfetch_api_key", "bf ✓");
  set("teller.app_id", "app_2");
  reload();
  EXPECT_EQ(get("teller.app_id"), "app_2");
  EXPECT_EQ(get("brandfetch_api_key"), "bf ✓");
  EXPECT_EQ(get("missing"), std::nullopt);
  EXPECT_EQ(sorted(vault_keys_with_prefix("teller.").value()),
            (std::vector<std::string>{"teller.app_id", "teller.enrollments"}));
  // Four saves but three keys, since the second teller.app_id replaced the first. The empty prefix
  // matches every key.
  EXPECT_EQ(vault_keys_with_prefix("").value().size(), 3u);
  EXPECT_TRUE(vault_keys_with_prefix("zzz").value().empty());
}

TEST_F(VaultStore, FileIsNonceCiphertextTagOfCompactJson) {
  set("a", "1");
  set("b\"q", "line\nbreak €");
  json::Value object = {{"a", "1"}, {"b\"q", "line\nbreak €"}};
  // A 12-byte nonce and a 16-byte tag surround a ciphertext as long as the JSON. The single entry
  // {"a":"1"} would take 9 bytes, so its file would have 37. Any added whitespace in the JSON
  // would break the sum.
  EXPECT_EQ(fs::file_size(vault_file()), 12 + json::dump(object).size() + 16);
  EXPECT_EQ(test::mode_of(vault_file()), 0600u);
  EXPECT_EQ(test::mode_of(backup_file()), 0600u);
  EXPECT_EQ(test::mode_of(data_dir()), 0700u);
}

TEST_F(VaultStore, BackupHoldsThePreviousSave) {
  set("k", "v");
  const std::string first = read_bytes(vault_file());
  // The first save finds no earlier file, so there is nothing to back up yet.
  EXPECT_FALSE(fs::exists(backup_file()));
  set("k", "v");
  const std::string second = read_bytes(vault_file());
  EXPECT_NE(first, second) << "same content, fresh nonce";
  // The backup equals the earlier file byte for byte; sealing the old content again would have
  // given it another nonce.
  EXPECT_EQ(read_bytes(backup_file()), first);
}

TEST_F(VaultStore, DamagedFileRecoversFromBackup) {
  set("k", "old");
  set("k", "new");  // backup now holds "old"
  std::string image = read_bytes(vault_file());
  // The JSON {"k":"new"} has 11 bytes, so the image has 39 and the flipped byte is number 19,
  // inside the ciphertext at 12 to 22. The length stays plausible and decryption itself has to
  // fail.
  image[image.size() / 2] ^= 0x20;
  write_bytes(vault_file(), image);
  reload();
  log::Capture cap;
  EXPECT_EQ(get("k"), "old");
  EXPECT_EQ(raw_log_lines(cap), (std::vector<std::string>{
                                "vault: decryption failed, attempting backup recovery",
                                "vault: recovered from backup"}));
}

TEST_F(VaultStore, MissingOrTinyFileGivesEmptyVaultQuietly) {
  set("k", "v");
  set("k", "v2");
  // Both images are shorter than the 28 bytes of nonce and tag. The two saves above left a good
  // backup, so getting nullopt below also shows that the backup is not consulted for a missing or
  // tiny file.
  const std::vector<std::string> images = {"", std::string(12, 'x')};
  fs::remove(vault_file());
  reload();
  {
    log::Capture cap;
    EXPECT_EQ(get("k"), std::nullopt) << "a missing file is not a decryption failure";
    EXPECT_TRUE(raw_log_lines(cap).empty());
  }
  for (const auto& image : images) {
    write_bytes(vault_file(), image);
    reload();
    log::Capture cap;
    EXPECT_EQ(get("k"), std::nullopt);
    EXPECT_TRUE(raw_log_lines(cap).empty());
  }
}

// A vault made elsewhere fails to open here; with no usable backup it starts empty,
// and the first save keeps the foreign file aside instead of overwriting it.
TEST_F(VaultStore, ForeignFileIsKeptAsideNotDestroyed) {
  struct Case {
    const char* name;
    // Runs between the save and the reload, so the file is sealed under one identity and opened
    // under another.
    std::function<void(const fs::path& root)> move_elsewhere;
  };
  const std::vector<Case> cases = {
      {"other user id",
       [](const fs::path&) { platform::testing::set_identity(::getuid() + 7, std::nullopt); }},
      {"other machine",
       [](const fs::path&) { platform::testing::set_identity(std::nullopt, "another-host"); }},
      {"other HOME secret",
       [](const fs::path& root) {
         fs::remove_all(root / "home" / ".local");  // a fresh per-user key
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case before anything is saved: the store's state, the identity and the
    // files. With the changed identity still in force, "s1" would be sealed under it and the case
    // would prove nothing.
    testing::reset();
    platform::testing::set_identity(std::nullopt, std::nullopt);
    fs::remove_all(data_dir());
    vault_set_file_path(vault_file());
    set("secret", "s1");
    const std::string foreign = read_bytes(vault_file());

    c.move_elsewhere(root());
    reload();
    log::Capture cap;
    EXPECT_EQ(get("secret"), std::nullopt);
    // The one save so far made no backup, so the recovery attempt fails too and both lines appear.
    EXPECT_EQ(raw_log_lines(cap), BOTH_FAILED);

    set("fresh", "f");
    auto kept = files_starting("vault.enc.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_bytes(kept[0]), foreign);
    EXPECT_TRUE(cap.contains("vault: unreadable vault file kept as " + kept[0].string()));
    EXPECT_FALSE(fs::exists(backup_file())) << "the foreign file is not copied as backup";

    set("fresh", "f2");  // moved aside once only
    EXPECT_EQ(files_starting("vault.enc.unreadable-").size(), 1u);
    reload();
    // The new file is sealed under the changed identity, so it opens again without any recovery.
    EXPECT_EQ(get("fresh"), "f2");
  }
}

TEST_F(VaultStore, OpensButNotAnObjectOfStrings) {
  struct Case {
    const char* plaintext;
    std::optional<std::string> k;  // nullopt: the vault starts empty
  };
  // Whitespace around the object is accepted and the last of two equal keys wins. A value that is
  // not a string, a top-level array or text after the object makes the vault start empty.
  const std::vector<Case> cases = {
      {" {\"k\":\"v\"} \n", "v"},
      {"{\"k\":\"first\",\"k\":\"last\"}", "last"},
      {"{\"k\":1}", std::nullopt},
      {"[\"k\"]", std::nullopt},
      {"{\"k\":\"v\"} trailing", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    fs::remove_all(data_dir());
    fs::create_directories(data_dir());
    // Sealing with the store's own key lets decryption succeed, so the cases differ purely in how
    // the plaintext parses.
    auto image = testing::seal_with_machine_key(c.plaintext);
    ASSERT_TRUE(image) << image.error();
    write_bytes(vault_file(), *image);
    reload();
    log::Capture cap;
    EXPECT_EQ(get("k"), c.k);
    EXPECT_TRUE(raw_log_lines(cap).empty()) << "no recovery attempt, no message";
    set("other", "x");
    // A file that was understood is simply replaced by the save. One that decrypted but could not
    // be used is moved aside, just like a file that does not decrypt.
    EXPECT_EQ(files_starting("vault.enc.unreadable-").size(), c.k ? 0u : 1u);
  }
}

TEST_F(VaultStore, ReadsFormerFileNameAndSavesToVaultEnc) {
  set("k", "from former");
  // After the rename there is no vault.enc, which makes the load turn to the former name.
  fs::rename(vault_file(), data_dir() / "vault.json");
  const std::string former = read_bytes(data_dir() / "vault.json");
  reload();
  EXPECT_EQ(get("k"), "from former");
  set("k2", "v");
  EXPECT_TRUE(fs::exists(vault_file()));
  // The former file serves as a source and is neither rewritten nor removed by the save.
  EXPECT_EQ(read_bytes(data_dir() / "vault.json"), former);
}

TEST_F(VaultStore, RemovingSavesOnlyWhenSomethingChanges) {
  set("a", "1");
  set("b", "2");
  // Comparing bytes detects any save, even of unchanged content, because each save uses a fresh
  // nonce.
  std::string before = read_bytes(vault_file());
  EXPECT_EQ(vault_entry_remove("absent").value(), false);
  EXPECT_EQ(read_bytes(vault_file()), before) << "no save for an absent key";

  EXPECT_EQ(vault_entry_remove("a").value(), true);
  EXPECT_NE(read_bytes(vault_file()), before);

  before = read_bytes(vault_file());
  ASSERT_TRUE(vault_entries_remove({"x", "y"}));
  EXPECT_NE(read_bytes(vault_file()), before) << "the list form always saves";
  // Names that are absent do not stop the present ones from being removed: "b" goes although "x"
  // does not exist.
  ASSERT_TRUE(vault_entries_remove({"b", "x"}));
  reload();
  EXPECT_TRUE(vault_keys_with_prefix("").value().empty());
}

TEST_F(VaultStore, FailedWriteKeepsTheChangeInMemory) {
  // A regular file stands where a directory is needed, so creating the path fails with error 20.
  // Unlike permission bits, this also stops a test run as root.
  write_bytes(root() / "plainfile", "x");
  vault_set_file_path(root() / "plainfile" / ".kiru" / "vault.enc");
  auto r = vault_entry_set("k", "v");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "vault write failed: Not a directory (os error 20)");
  // The map is changed before the file is written and is not rolled back, so the value stays
  // readable although the save reported an error.
  EXPECT_EQ(get("k"), "v");
}

TEST_F(VaultStore, EmptyValueIsStoredAsEmptyText) {
  set("k", "");
  reload();
  // An empty value must stay distinct from nullopt, which means the key is absent.
  EXPECT_EQ(get("k"), "");
}

TEST_F(VaultStore, ConcurrentSetsAllLand) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    // The index is captured by value, since the loop changes it while the threads run. A save made
    // from a stale map would drop another thread's key and leave fewer than six after the reload.
    threads.emplace_back([i] { EXPECT_TRUE(vault_entry_set("k" + std::to_string(i), "v")); });
  }
  for (auto& t : threads) t.join();
  reload();
  EXPECT_EQ(vault_keys_with_prefix("k").value().size(), 6u);
}

TEST_F(VaultStore, ProcessesSharingTheFileKeepEveryKey) {
  constexpr int PROCESSES = 16;
  constexpr int KEYS = 20;
  set("before", "1");  // every child starts from a loaded map, as a running window does
  // Every child writes keys of its own, so a missing one means that some process saved over
  // another's work with an outdated map. A child stops at its first failed save and returns false.
  ASSERT_TRUE(in_processes(PROCESSES, [](int p) {
    for (int k = 0; k < KEYS; ++k) {
      if (!vault_entry_set(fmt::format("p{}.k{}", p, k), "v")) return false;
    }
    return true;
  }));
  // This process saw none of those saves happen, yet its next read and write see all.
  EXPECT_EQ(get("p3.k7"), "v");
  set("after", "1");
  reload();
  // 16 processes with 20 keys give 320. "before" and "after" do not start with "p" and are checked
  // on their own.
  EXPECT_EQ(vault_keys_with_prefix("p").value().size(), size_t{PROCESSES * KEYS});
  EXPECT_EQ(get("before"), "1");
  EXPECT_EQ(get("after"), "1");
}

TEST_F(VaultStore, RemovalInAnotherProcessIsSeen) {
  set("a", "1");
  set("b", "2");
  // value_or(false) makes an error count the same as an absent key, so the child succeeds only if
  // it really removed "a".
  ASSERT_TRUE(in_processes(1, [](int) { return vault_entry_remove("a").value_or(false); }));
  // This process still had "a" in its loaded map, so the read has to notice that the file changed.
  EXPECT_EQ(get("a"), std::nullopt);
  set("c", "3");
  reload();
  // Saving "c" must not bring "a" back from the map this process held earlier.
  EXPECT_EQ(sorted(vault_keys_with_prefix("").value()), (std::vector<std::string>{"b", "c"}));
}

TEST_F(VaultStore, FailureInsideTheLockPoisonsEveryLaterOperation) {
  set("k", "v");
  // The exception still reaches the caller, and the lock remembers that its holder failed. From
  // here on the operations return an error instead of using a map that may be half changed.
  EXPECT_THROW(testing::run_locked([] { throw std::runtime_error("boom"); }), std::runtime_error);
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(vault_entry_get("k").error(), poisoned);
  EXPECT_EQ(vault_entry_set("k", "w").error(), poisoned);
  EXPECT_EQ(vault_entry_remove("k").error(), poisoned);
  EXPECT_EQ(vault_keys_with_prefix("").error(), poisoned);
  EXPECT_EQ(vault_entries_remove({"k"}).error(), poisoned);
  vault_set_file_path(root() / "elsewhere.enc");  // no effect, no error
  EXPECT_EQ(vault_entry_get("k").error(), poisoned);
  EXPECT_FALSE(fs::exists(root() / "elsewhere.enc"));
}

TEST_F(VaultStore, DefaultPathFollowsTheDataDirectoryRule) {
  // Drops the path given in SetUp, so the store has to find the default location itself, and that
  // must be the same vault.enc.
  testing::reset();
  set("k", "v");
  EXPECT_TRUE(fs::exists(vault_file()));
}

}  // namespace
}  // namespace kiru::vault
