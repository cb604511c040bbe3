// The vault commands through the real program's `kiru invoke`, with HOME in a
// temporary folder.
#include <gtest/gtest.h>

#include "common/json.h"
#include "support/run_kiru.h"
#include "temp_home.h"

namespace kiru::vault {
namespace {

namespace fs = std::filesystem;

// Commands run in separate processes, so a value set by one and read by the next has gone through
// the vault file.
class VaultInvoke : public testenv::VaultHome {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp at once, before the base class's SetUp, and googletest then
    // leaves out the test body.
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    VaultHome::SetUp();
  }
};

TEST_F(VaultInvoke, SetGetListDelete) {
  EXPECT_EQ(resolved("vault_set", {{"field_path", "teller.app_id"}, {"value", "app_1"}}),
            json::Value({{"status", "saved"}}));
  // Lies outside "teller.", so the listing below has an entry that its prefix must leave out.
  resolved("vault_set", {{"field_path", "brandfetch_api_key"}, {"value", "bf"}});
  EXPECT_EQ(resolved("vault_get", {{"field_path", "teller.app_id"}}),
            json::Value({{"value", "app_1"}}));
  EXPECT_EQ(resolved("vault_list", {{"prefix", "teller."}}),
            json::Value({{"keys", {"teller.app_id"}}}));
  EXPECT_EQ(resolved("vault_delete", {{"field_path", "teller.app_id"}}),
            json::Value({{"deleted", true}}));
  // The same call again: the entry is already gone, which gives false and still exit status 0.
  EXPECT_EQ(resolved("vault_delete", {{"field_path", "teller.app_id"}}),
            json::Value({{"deleted", false}}));
  EXPECT_EQ(resolved("vault_get", {{"field_path", "teller.app_id"}}),
            json::Value({{"value", nullptr}}));
  // Octal 0600: only the owner may read or write the file.
  EXPECT_EQ(test::mode_of(vault_file()), 0600u);
}

// Without its key a vault that is there is never read as empty: every read
// rejects with the key store's own text, writes refuse, and nothing is lost.
TEST_F(VaultInvoke, NoKeyStoreIsAnErrorNeverAnEmptyVault) {
  // An entry and a key are stored while the key store still works, so the failing commands below
  // have something they could lose.
  resolved("vault_set", {{"field_path", "teller.app_id"}, {"value", "app_1"}});
  ASSERT_EQ(invoke("vault_generate_key").exit_code, 0);
  // Noted before the failures and compared again after them, to show that the key was not
  // replaced.
  const json::Value key_shown = resolved("vault_get_key_display")["vault_key"];
  // Demands the keyring and at the same time removes the session bus it is reached through, so no
  // key can be fetched.
  const test::EnvChanges no_keyring = {{"KIRU_PROTECT_KEY_STORE", "keyring"},
                                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  const std::string missing = "No login keyring is available (0x80090016)";
  struct Case {
    const char* command;
    json::Value args;
  };
  // Reads and writes are both covered. Even vault_has_key must reject: answering false would look
  // like a vault that has no key yet.
  const std::vector<Case> cases = {
      {"vault_list", {{"prefix", "teller."}}},
      {"vault_get", {{"field_path", "teller.app_id"}}},
      {"vault_get_key_display", json::Value::object()},
      {"vault_has_key", json::Value::object()},
      {"vault_set", {{"field_path", "b"}, {"value", "v"}}},
      {"vault_delete", {{"field_path", "teller.app_id"}}},
  };
  for (const auto& c : cases) {
    auto r = invoke(c.command, c.args, no_keyring);
    EXPECT_EQ(r.exit_code, 1) << c.command << ": " << r.out;
    // Searched for, not compared whole, so a command may put other text around the key store's
    // message.
    EXPECT_NE(r.err.find(missing), std::string::npos) << c.command << ": " << r.err;
  }
  // Back in the fixture's usual environment: the entry is still listed, so the refused delete
  // changed nothing.
  EXPECT_EQ(resolved("vault_list", {{"prefix", "teller."}}),
            json::Value({{"keys", {"teller.app_id"}}}));
  EXPECT_EQ(resolved("vault_get_key_display")["vault_key"], key_shown);
  EXPECT_TRUE(files_starting("vault.enc.unreadable").empty());
}

TEST_F(VaultInvoke, FieldPathChecks) {
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> rejection;
  };
  // The limit lies between the first two rows: 512 bytes pass and 513 do not. The literals with
  // "b" after an escape are split because \x takes in every hex digit that follows, and b is one.
  const std::vector<Case> cases = {
      {"512 ASCII bytes", std::string(512, 'p'), std::nullopt},
      {"513 ASCII bytes", std::string(513, 'p'), "Field path too long (max 512 chars)"},
      {"tab", "a\tb", "Field path contains invalid characters"},
      {"U+0085", "a\xc2\x85" "b", "Field path contains invalid characters"},
      {"U+00A0", "a\xc2\xa0" "b", std::nullopt},
      {"empty", "", "Field path must not be empty"},
  };
  for (const auto& c : cases) {
    auto r = invoke("vault_get", {{"field_path", c.path}});
    if (c.rejection) {
      EXPECT_EQ(r.exit_code, 1) << c.name;
      // Compared whole: the message and one line feed are all that the program may write to
      // standard error.
      EXPECT_EQ(r.err, *c.rejection + "\n") << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
      // An accepted path that holds no entry is a success with null, so exit status 0 alone tells
      // the two outcomes apart.
      EXPECT_EQ(r.out, "{\"value\":null}\n") << c.name;
    }
  }
}

}  // namespace
}  // namespace kiru::vault
