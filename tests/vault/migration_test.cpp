/*
 * Checks the move of entries from the old vault.json into vault.enc, and the flattening and key
 * derivation it rests on. The fixture writes a real encrypted legacy file with its protected
 * passphrase beside it, runs the migration, then compares the captured raw log lines, the files
 * left on disk and the stored values. Success renames the legacy file to vault.json.migrated; the
 * failure table expects it to stay where it was. Values are read back only after the in-process
 * state is reset, so they must come from the file.
 */
#include "vault/migration.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "common/log.h"
#include "temp_home.h"
#include "vault/kdf.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::write_bytes;

constexpr std::string_view PASSPHRASE = "correct horse battery";

// Keeps only the lines marked raw, so other log output captured during a migration does not upset
// the exact comparisons.
std::vector<std::string> raw_lines(const log::Capture& cap) {
  std::vector<std::string> out;
  for (const auto& l : cap.lines()) {
    if (l.raw) out.push_back(l.message);
  }
  return out;
}

// The legacy key for PASSPHRASE, derived once for the whole run (600,000 rounds).
const std::string& legacy_salt() {
  // Must stay the same for the whole run: the key below is derived from it once, and each legacy
  // file starts with it.
  static const std::string salt = crypto::random_bytes(32);
  return salt;
}
const std::string& legacy_key() {
  static const std::string key = pbkdf2_derive_key(PASSPHRASE, legacy_salt());
  return key;
}

// Adds the paths of the legacy files and helpers that put a vault into a known state before a
// migration and read it afterwards.
class Migration : public testenv::VaultHome {
 public:  // the failure table arranges files through a reference
  fs::path legacy_file() const { return data_dir() / "vault.json"; }
  fs::path passphrase_file() const { return data_dir() / ".vault_passphrase"; }
  fs::path migrated_file() const { return data_dir() / "vault.json.migrated"; }

  // salt | nonce | AES-256-GCM of `plaintext`, and the protected passphrase beside it.
  void write_legacy(std::string_view plaintext, std::string_view passphrase = PASSPHRASE) {
    fs::create_directories(data_dir());
    // Only the stored passphrase follows the argument; the file is sealed with the key for
    // PASSPHRASE whatever is passed. Another passphrase therefore makes a legacy vault that its
    // own passphrase file cannot open.
    auto blob = platform::dpapi_protect(passphrase);
    ASSERT_TRUE(blob) << blob.error();
    write_bytes(passphrase_file(), *blob);
    // New for each file, because the key is reused across the run and AES-GCM must not see a nonce
    // twice under one key.
    std::string nonce = crypto::random_bytes(12);
    auto sealed = crypto::aes256gcm_seal(legacy_key(), nonce, plaintext);
    ASSERT_TRUE(sealed);
    // The salt takes bytes 0 to 31 and the nonce bytes 32 to 43, so the sealed data starts at byte
    // 44.
    write_bytes(legacy_file(), legacy_salt() + nonce + *sealed);
  }

  // Values as a fresh process would see them.
  std::optional<std::string> stored(std::string_view key) {
    testing::reset();
    // Set after the reset, so that the read uses this file.
    vault_set_file_path(vault_file());
    return vault_entry_get(key).value();
  }
  void preset(std::string_view key, std::string_view value) {
    vault_set_file_path(vault_file());
    ASSERT_TRUE(vault_entry_set(key, value));
    // Resets after writing, so the migration has to find this entry in the file and not in memory.
    testing::reset();
  }
};

TEST_F(Migration, WithoutBothLegacyFilesOnlyPointsTheVault) {
  fs::create_directories(data_dir());
  // 100 bytes are enough to get past the length check, so the missing passphrase file is what
  // stops the migration.
  write_bytes(legacy_file(), std::string(100, 'x'));  // no passphrase file beside it
  log::Capture cap;
  migrate_legacy_vault_json();
  EXPECT_TRUE(raw_lines(cap).empty());
  EXPECT_EQ(read_bytes(legacy_file()), std::string(100, 'x'));

  fs::remove(legacy_file());
  test::EnvVar other_home("HOME", (root() / "not-used").string());  // the path is already set
  ASSERT_TRUE(vault_entry_set("k", "v"));
  EXPECT_TRUE(fs::exists(vault_file()));
}

TEST_F(Migration, FirstMigrationFillsAnEmptyVault) {
  // Gives three keys, teller.app_id, n and plain; the empty object "extra" gives none, hence the 3
  // in the log line.
  write_legacy(R"({"teller":{"app_id":"app_9","extra":{}},"n":5,"plain":"text"})");
  const std::string legacy_bytes = read_bytes(legacy_file());
  log::Capture cap;
  migrate_legacy_vault_json();
  // The store first tries the legacy file under its former name and gives up.
  EXPECT_EQ(raw_lines(cap), (std::vector<std::string>{
                                "vault: decryption failed, attempting backup recovery",
                                "vault: backup recovery also failed, starting with empty vault",
                                "vault migration: migrated 3 keys from vault.json to vault.enc"}));
  EXPECT_FALSE(fs::exists(legacy_file()));
  EXPECT_EQ(read_bytes(migrated_file()), legacy_bytes);
  // Only vault.json is renamed; the passphrase file stays.
  EXPECT_TRUE(fs::exists(passphrase_file()));
  EXPECT_TRUE(files_starting("vault.json.unreadable").empty());
  EXPECT_EQ(stored("teller.app_id"), "app_9");
  EXPECT_EQ(stored("n"), "5");
  EXPECT_EQ(stored("plain"), "text");
  EXPECT_EQ(stored("teller.extra"), std::nullopt);

  cap.clear();
  // The second run starts from fresh state and finds no vault.json, so it stays silent although
  // the passphrase file is still there.
  testing::reset();
  migrate_legacy_vault_json();  // nothing left to do
  EXPECT_TRUE(raw_lines(cap).empty());
}

TEST_F(Migration, VaultValuesWin) {
  // With a vault.enc already present the store has no need to try a backup, so the two recovery
  // lines of the previous test do not appear.
  preset("shared", "mine");
  write_legacy(R"({"shared":"legacy","new":"n"})");
  log::Capture cap;
  migrate_legacy_vault_json();
  // Counts 1, not 2: "shared" already has a value in the vault and is left out.
  EXPECT_EQ(raw_lines(cap),
            (std::vector<std::string>{"vault migration: migrated 1 keys from vault.json to vault.enc"}));
  EXPECT_EQ(stored("shared"), "mine");
  EXPECT_EQ(stored("new"), "n");
}

TEST_F(Migration, NothingNewStillRenamesAndReplacesAnOldMigratedFile) {
  preset("shared", "mine");
  write_legacy(R"({"shared":"legacy"})");
  // An earlier result is in the way of the rename; the last check shows that it now holds the
  // bytes of the newer legacy file.
  write_bytes(migrated_file(), "older migration");
  const std::string legacy_bytes = read_bytes(legacy_file());
  log::Capture cap;
  migrate_legacy_vault_json();
  // No key was added, so no count is logged, but the legacy file is still moved away.
  EXPECT_TRUE(raw_lines(cap).empty());
  EXPECT_FALSE(fs::exists(legacy_file()));
  EXPECT_EQ(read_bytes(migrated_file()), legacy_bytes);
}

TEST_F(Migration, FailuresLeaveTheLegacyFileInPlace) {
  struct Case {
    const char* name;
    std::function<void(Migration&)> arrange;
    std::string line;  // a trailing '*' matches any rest
  };
  // 44 bytes are just the salt and nonce with nothing sealed, so they are too short; 45 get past
  // that check and fail at the passphrase, which is loaded before any decryption. The unreadable
  // case makes vault.json a folder, which Linux refuses to read with error 21. The last three rows
  // decrypt correctly and stop at the content.
  const std::vector<Case> cases = {
      {"unreadable",
       [](Migration& m) {
         fs::create_directories(m.legacy_file());
         write_bytes(m.passphrase_file(), "x");
       },
       "vault migration: failed to read vault.json: Is a directory (os error 21)"},
      {"44 bytes",
       [](Migration& m) {
         m.write_legacy("{}");
         write_bytes(m.legacy_file(), std::string(44, 'x'));
       },
       "vault migration: vault.json too short, skipping"},
      {"45 bytes reach the passphrase",
       [](Migration& m) {
         m.write_legacy("{}");
         write_bytes(m.legacy_file(), std::string(45, 'x'));
         write_bytes(m.passphrase_file(), "not protected");
       },
       "vault migration: failed to load passphrase: DPAPI unprotect: Invalid argument (os error 22)"},
      {"passphrase not UTF-8",
       [](Migration& m) { m.write_legacy("{}", "\xff pass"); },
       "vault migration: failed to load passphrase: UTF-8: invalid utf-8 sequence of 1 bytes from "
       "index 0"},
      {"wrong passphrase",
       [](Migration& m) { m.write_legacy(R"({"a":"b"})", "wrong horse"); },
       "vault migration: failed to decrypt vault.json: decryption failed (wrong passphrase?)"},
      {"not an object",
       [](Migration& m) { m.write_legacy(R"(["a","b"])"); },
       "vault migration: failed to decrypt vault.json: JSON parse: *"},
      {"trailing text",
       [](Migration& m) { m.write_legacy(R"({"a":"b"} x)"); },
       "vault migration: failed to decrypt vault.json: JSON parse: *"},
      {"empty object",
       [](Migration& m) { m.write_legacy(" {} "); },
       "vault migration: old vault is empty, skipping"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::reset();
    // Clears the files of the previous case, which by design leaves its vault.json behind.
    fs::remove_all(data_dir());
    c.arrange(*this);
    // Starts after the arranging, so only lines from the migration are counted.
    log::Capture cap;
    migrate_legacy_vault_json();
    auto lines = raw_lines(cap);
    // Ends the test unless there is exactly one line, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 1u);
    if (c.line.ends_with('*')) {
      // Drops the '*' and compares the rest as a prefix, which leaves the JSON parser's own
      // wording open.
      EXPECT_TRUE(lines[0].starts_with(c.line.substr(0, c.line.size() - 1))) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.line);
    }
    EXPECT_TRUE(fs::exists(legacy_file()));
    EXPECT_FALSE(fs::exists(migrated_file()));
  }
}

// Nested names are joined with dots, so "x" in "deep" in "teller" becomes teller.deep.x. Strings
// lose their quotes and other values keep their JSON form, so null is kept as the text "null".
// Empty objects leave no key: neither teller.extra nor "empty" is expected.
TEST(FlattenLegacyVault, NestsObjectsAndWritesOtherValuesAsJson) {
  auto object = json::parse(R"({
    "teller": {"app_id": "a1", "extra": {}, "deep": {"x": "y", "n": null}},
    "count": 5, "flag": true, "none": null, "list": [1, "two"], "price": 1.5,
    "text": "plain", "empty": {}
  })");
  ASSERT_TRUE(object);
  EXPECT_EQ(flatten_legacy_vault_json(*object), (std::map<std::string, std::string>{
                                                    {"count", "5"},
                                                    {"flag", "true"},
                                                    {"list", R"([1,"two"])"},
                                                    {"none", "null"},
                                                    {"price", "1.5"},
                                                    {"teller.app_id", "a1"},
                                                    {"teller.deep.n", "null"},
                                                    {"teller.deep.x", "y"},
                                                    {"text", "plain"},
                                                }));
}

TEST(Pbkdf2DeriveKey, MatchesKnownAnswer) {
  // PBKDF2-HMAC-SHA256("password", "salt", 600000), first 32 bytes.
  EXPECT_EQ(crypto::hex_encode(pbkdf2_derive_key("password", "salt")),
            "669cfe52482116fda1aa2cbe409b2f56c8e4563752b7a28f6eaab614ee005178");
}

}  // namespace
}  // namespace kiru::vault
