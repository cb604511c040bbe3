/*
 * Checks the vault commands by calling them inside the test process. A table first covers the path
 * check alone; the fixture's tests then set, read, list and delete entries in a vault file that
 * SetUp selects before each of them. Results are compared as whole JSON values and errors as exact
 * text, so a change of wording or shape fails here.
 */
#include "vault/commands.h"

#include <gtest/gtest.h>

#include "temp_home.h"
#include "vault/vault_store.h"

namespace kiru::vault {
namespace {

TEST(ValidateFieldPath, ChecksEmptinessLengthInBytesThenControls) {
  const std::string too_long = "Field path too long (max 512 chars)";
  const std::string invalid = "Field path contains invalid characters";
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> error;
  };
  // 300 characters but 600 bytes in UTF-8: under 512 if characters were counted, over it in bytes.
  std::string e_acute;
  for (int i = 0; i < 300; ++i) e_acute += "é";
  // The 600 tabs break both the length and the control rule, and the expected text shows that
  // length is checked first. U+009F is the last control of its block, so U+00A0 passes. The nul
  // row gives its length, 3, because a plain literal would end at the nul.
  const std::vector<Case> cases = {
      {"empty", "", "Field path must not be empty"},
      {"512 ascii", std::string(512, 'a'), std::nullopt},
      {"513 ascii", std::string(513, 'a'), too_long},
      {"300 two-byte chars", e_acute, too_long},
      {"length before controls", std::string(600, '\t'), too_long},
      {"tab", "a\tb", invalid},
      {"line feed", "a\nb", invalid},
      {"nul", std::string("a\0b", 3), invalid},
      {"DEL", "a\x7f", invalid},
      {"U+0085", "a\xc2\x85", invalid},
      {"U+009F", "a\xc2\x9f", invalid},
      {"U+00A0", "a\xc2\xa0" "b", std::nullopt},
      {"euro sign", "price.€", std::nullopt},
      {"dots slashes spaces", "teller.app id/x", std::nullopt},
      {"not UTF-8", "a\xff", invalid},
  };
  for (const auto& c : cases) {
    auto r = validate_field_path(c.path);
    if (c.error) {
      // Stops the test here, since the next line reads an error that a success does not hold.
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), *c.error) << c.name;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not called on a
      // success.
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    }
  }
}

class VaultCommands : public testenv::VaultHome {
 protected:
  void SetUp() override {
    VaultHome::SetUp();
    vault_set_file_path(vault_file());
  }
};

TEST_F(VaultCommands, SetGetListDelete) {
  EXPECT_EQ(vault_set("teller.app_id", "app_1").value(), json::Value({{"status", "saved"}}));
  ASSERT_TRUE(vault_set("teller.enrollments", "[]"));
  // An empty value is a stored entry: it reads back as "" below, while a path that was not set
  // gives null.
  ASSERT_TRUE(vault_set("brandfetch_api_key", ""));

  EXPECT_EQ(vault_get("teller.app_id").value(), json::Value({{"value", "app_1"}}));
  EXPECT_EQ(vault_get("brandfetch_api_key").value(), json::Value({{"value", ""}}));
  EXPECT_EQ(vault_get("nope").value(), json::Value({{"value", nullptr}}));

  auto listed = vault_list("teller.").value();
  ASSERT_TRUE(listed["keys"].is_array());
  auto keys = listed["keys"].get<std::vector<std::string>>();
  // Sorted first, so the test does not depend on the order in which keys are listed.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"teller.app_id", "teller.enrollments"}));
  EXPECT_EQ(vault_list("").value()["keys"].size(), 3u);

  EXPECT_EQ(vault_delete("teller.app_id").value(), json::Value({{"deleted", true}}));
  // Deleting an absent entry is not an error; it answers false.
  EXPECT_EQ(vault_delete("teller.app_id").value(), json::Value({{"deleted", false}}));
  EXPECT_EQ(vault_entry_get("teller.app_id").value(), std::nullopt);
}

TEST_F(VaultCommands, RefuseBadPathsBeforeTouchingTheVault) {
  EXPECT_EQ(vault_get("").error(), "Field path must not be empty");
  EXPECT_EQ(vault_set("a\tb", "v").error(), "Field path contains invalid characters");
  EXPECT_EQ(vault_delete(std::string(513, 'x')).error(), "Field path too long (max 512 chars)");
  // The refused set and delete left no vault file behind.
  EXPECT_FALSE(std::filesystem::exists(vault_file()));
}

TEST_F(VaultCommands, StoreErrorsComeBackUnchanged) {
  // A plain file stands where a folder is needed, so the write fails with ENOTDIR, which is 20 on
  // Linux.
  test::write_bytes(root() / "plainfile", "x");
  vault_set_file_path(root() / "plainfile" / "vault.enc");
  EXPECT_EQ(vault_set("k", "v").error(), "vault write failed: Not a directory (os error 20)");
  EXPECT_EQ(vault_get("k").value(), json::Value({{"value", "v"}})) << "the change stays in memory";
}

}  // namespace
}  // namespace kiru::vault
