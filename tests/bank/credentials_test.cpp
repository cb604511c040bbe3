#include "bank/credentials_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bank/commands.h"
#include "bank/enrollment_listing.h"
#include "bank/records.h"
#include "bank/zip_import.h"
#include "bank_fixture.h"
#include "common/log.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

class Credentials : public BankHome {};

// Lengths count characters, not bytes: five accented letters are ten bytes, and the preview keeps
// four whole letters. An id of four characters or fewer shows only the stars, since the preview
// would otherwise reveal all of it.
TEST(AppIdPreview, CutsAfterFourCharacters) {
  struct Case {
    std::string id;
    std::string preview;
  };
  const std::vector<Case> cases = {
      {"", "****"},
      {"abcd", "****"},
      {"abcde", "abcd****"},
      {"app_0123456789", "app_****"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9****"},
      {"\u00e9\u00e9\u00e9\u00e9", "****"},
      {" ab cd ", " ab ****"},  // the stored value, not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(app_id_preview(c.id), c.preview) << c.id;
}

TEST_F(Credentials, StatusLooksAtTheApplicationIdOnly) {
  auto status = teller_has_credentials();
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(*status, json::Value({{"configured", false}, {"app_id_preview", nullptr}}));

  // A certificate and a key without an application id still count as not configured.
  ASSERT_TRUE(vault::vault_entry_set(KEY_CERT_PEM, "Y2VydA=="));
  ASSERT_TRUE(vault::vault_entry_set(KEY_KEY_PEM, "a2V5"));
  EXPECT_EQ(teller_has_credentials()->at("configured"), false);

  // The entry's presence decides, not its content, so an empty id reports configured with a
  // preview of stars alone.
  ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, ""));
  EXPECT_EQ(*teller_has_credentials(), json::Value({{"configured", true}, {"app_id_preview", "****"}}));
  ASSERT_TRUE(vault::vault_entry_set(KEY_APP_ID, "app_live_1"));
  EXPECT_EQ(*teller_has_credentials(),
            json::Value({{"configured", true}, {"app_id_preview", "app_****"}}));
}

TEST_F(Credentials, ClearingRemovesTheFourEntriesOnly) {
  for (std::string_view key : {KEY_APP_ID, KEY_CERT_PEM, KEY_KEY_PEM}) {
    ASSERT_TRUE(vault::vault_entry_set(key, "x"));
  }
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, R"([{"enrollment_id":"enr_1"}])"));
  // This entry shares the prefix of the four but is not one of them. It must survive, which it
  // would not if clearing went by prefix.
  ASSERT_TRUE(vault::vault_entry_set("teller.environment", "development"));

  log::Capture logs;
  auto got = teller_clear_credentials();
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, json::Value({{"status", "cleared"}}));
  EXPECT_TRUE(logs.contains("[Teller] Credentials cleared"));
  for (std::string_view key : {KEY_APP_ID, KEY_CERT_PEM, KEY_KEY_PEM, KEY_ENROLLMENTS}) {
    // The outer star opens the vault's result and the empty optional inside means no entry, so a
    // key that was merely blanked would fail here.
    EXPECT_EQ(*vault::vault_entry_get(key), std::nullopt) << key;
  }
  EXPECT_EQ(*vault::vault_entry_get("teller.environment"), "development");
  EXPECT_EQ(*teller_has_credentials(), json::Value({{"configured", false}, {"app_id_preview", nullptr}}));
  EXPECT_EQ(*teller_list_enrollments(), json::Value({{"enrollments", json::Value::array()}}));

  // Nothing left to remove is still a success.
  logs.clear();
  EXPECT_EQ(*teller_clear_credentials(), json::Value({{"status", "cleared"}}));
  EXPECT_TRUE(logs.contains("[Teller] Credentials cleared"));
}

TEST_F(Credentials, ClearingTriesEveryKeyAndNamesTheFailures) {
  struct Case {
    std::vector<std::string> failing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"teller.key_pem"}, "Failed to clear some credentials: teller.key_pem: write failed"},
      {{"teller.app_id", "teller.enrollments"},
       "Failed to clear some credentials: teller.app_id: write failed; teller.enrollments: write "
       "failed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    auto remove = [&](std::string_view key) -> Result<bool> {
      asked.emplace_back(key);
      if (std::find(c.failing.begin(), c.failing.end(), key) != c.failing.end()) {
        return fail("write failed");
      }
      return true;
    };
    log::Capture logs;
    auto got = clear_teller_credentials(remove);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    // All four keys are asked for even when the first one fails, so one bad entry does not keep
    // the others in the vault. The error then names only those that failed, in this same order.
    EXPECT_EQ(asked, (std::vector<std::string>{"teller.app_id", "teller.cert_pem", "teller.key_pem",
                                               "teller.enrollments"}));
    EXPECT_TRUE(logs.contains("[Teller] " + c.error));
    EXPECT_FALSE(logs.contains("[Teller] Credentials cleared"));
  }
}

TEST_F(Credentials, PoisonedVaultFailsStatusAndEveryRemoval) {
  // An exception thrown while the lock is held reaches the caller and also leaves the lock
  // poisoned, so later vault calls fail with the fixed text below.
  EXPECT_THROW(vault::testing::run_locked([] { throw std::runtime_error("boom"); }),
               std::runtime_error);
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(teller_has_credentials().error(), poisoned);
  // Each removal meets the poisoned lock by itself, so the same reason appears four times, once
  // behind each key.
  EXPECT_EQ(teller_clear_credentials().error(),
            "Failed to clear some credentials: teller.app_id: " + poisoned + "; teller.cert_pem: " +
                poisoned + "; teller.key_pem: " + poisoned + "; teller.enrollments: " + poisoned);
}

}  // namespace
}  // namespace kiru::bank::testing
