/*
 * Exercises manual accounts and their value history, which are kept in separate tables linked by
 * the account id. Adding a value writes a history entry first and then the account's current
 * value, while deleting an account removes both together. The tests read back through the list and
 * history functions as JSON, and use triggers to fail one step and see what remains.
 */
#include "store/manual_accounts.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using ManualAccountsTest = StoreTest;

// Backdates rows so that a later change of updated_at shows, even when the test finishes within
// the same second.
constexpr const char* OLD = "2000-01-01 00:00:00";

std::vector<std::string> history_ids(const std::vector<json::Value>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(json::get_string(e, "id"));
  return out;
}

TEST_F(ManualAccountsTest, UpsertWritesEveryColumnWithItsFallback) {
  ASSERT_TRUE(upsert_manual_account({{"account_id", "a1"}, {"name", "House"}, {"account_kind", "asset_home"},
                                     {"current_value", 350000.5}, {"currency", "EUR"},
                                     {"valuation_source", "estimate"}, {"institution", "Self"},
                                     {"notes", "n"}, {"created_at", "ignored"}}));
  exec(fmt::format("UPDATE manual_accounts SET created_at = '{0}', updated_at = '{0}'", OLD));

  // An upsert writes the whole row: fields left out here go back to their defaults, so EUR becomes
  // USD and the institution becomes empty, instead of keeping earlier values. The value "12" is
  // text, not a number, and is stored as 0.0. Only created_at survives from the first write.
  ASSERT_TRUE(upsert_manual_account({{"account_id", "a1"}, {"name", "House"}, {"current_value", "12"}}));
  auto accounts = list_manual_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  json::Value& a = accounts[0];
  EXPECT_EQ(a["created_at"], OLD);
  EXPECT_NE(a["updated_at"], OLD);
  // The current time cannot be predicted, so it is removed before the exact comparison.
  a.erase("updated_at");
  EXPECT_EQ(json::dump(a),
            R"({"account_id":"a1","account_kind":"asset_cash","created_at":"2000-01-01 00:00:00",)"
            R"("currency":"USD","current_value":0.0,"institution":"","name":"House","notes":"",)"
            R"("valuation_source":"manual"})");

  // A missing account_id is stored as the empty string, and the integer 12 reads back as a
  // floating-point number. The new account is at index 1 because "House" sorts before "Nameless".
  ASSERT_TRUE(upsert_manual_account({{"name", "Nameless"}, {"current_value", 12}}));
  accounts = list_manual_accounts();
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[1]["account_id"], "");
  EXPECT_TRUE(accounts[1]["current_value"].is_number_float());
  EXPECT_EQ(accounts[1]["current_value"], 12.0);
}

TEST_F(ManualAccountsTest, ListIsByNameInByteOrder) {
  // Inserted in the reverse of the expected order. Uppercase letters have lower byte values than
  // lowercase ones, so "savings" comes last; adding the names in sorted order would prove nothing.
  for (const char* name : {"savings", "Car", "Boat"}) {
    ASSERT_TRUE(upsert_manual_account({{"account_id", name}, {"name", name}}));
  }
  std::vector<std::string> names;
  for (const auto& a : list_manual_accounts()) names.push_back(json::get_string(a, "name"));
  EXPECT_EQ(names, (std::vector<std::string>{"Boat", "Car", "savings"}));
}

TEST_F(ManualAccountsTest, TheLastAddedValueIsCurrentAndHistoryIsNewestFirst) {
  ASSERT_TRUE(upsert_manual_account({{"account_id", "a1"}, {"name", "Car"}, {"current_value", 1}}));
  exec(fmt::format("UPDATE manual_accounts SET updated_at = '{}'", OLD));
  ASSERT_TRUE(add_manual_account_value("h1", "a1", 9000, "2024-05-01"));
  // Added last but dated earlier. The current value follows the order of adding and becomes 9500,
  // while the history follows the dates and keeps h1 in front.
  ASSERT_TRUE(add_manual_account_value("h2", "a1", 9500, "2024-01-01"));

  const auto accounts = list_manual_accounts();
  EXPECT_EQ(accounts[0]["current_value"], 9500.0);
  EXPECT_NE(accounts[0]["updated_at"], OLD);
  const auto history = get_manual_account_history("a1");
  ASSERT_EQ(history_ids(history), (std::vector<std::string>{"h1", "h2"}));
  EXPECT_EQ(json::dump(history[0]),
            R"({"account_id":"a1","date":"2024-05-01","effective_date":"2024-05-01","id":"h1",)"
            R"("source":"manual","value":9000.0})");
}

TEST_F(ManualAccountsTest, AValueForAnUnknownAccountIsKept) {
  // No account row is needed: the entry is stored, and the update that follows matches no row,
  // which is not an error and creates no account.
  ASSERT_TRUE(add_manual_account_value("h1", "ghost", 5, "2024-05-01"));
  EXPECT_EQ(history_ids(get_manual_account_history("ghost")), (std::vector<std::string>{"h1"}));
  EXPECT_TRUE(list_manual_accounts().empty());
  EXPECT_TRUE(get_manual_account_history("other").empty());
}

TEST_F(ManualAccountsTest, AddValueFailuresSayWhichStepFailed) {
  ASSERT_TRUE(upsert_manual_account({{"account_id", "a1"}, {"name", "Car"}, {"current_value", 1}}));
  ASSERT_TRUE(add_manual_account_value("h1", "a1", 2, "2024-01-01"));

  // The repeated history id fails in the first step, so the account keeps 2.0. Only the start of
  // the message is compared because the rest is the database's own text.
  auto duplicate = add_manual_account_value("h1", "a1", 3, "2024-02-01");
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().starts_with("Failed to add account history: ")) << duplicate.error();
  EXPECT_EQ(list_manual_accounts()[0]["current_value"], 2.0);

  // Now the history insert succeeds and the account update fails. The entry h2 stays while the
  // current value is still 2.0, so a caller that gets this error must not assume that nothing was
  // written.
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON manual_accounts BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto update = add_manual_account_value("h2", "a1", 4, "2024-03-01");
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error(), "Failed to update account value: refused");
  EXPECT_EQ(history_ids(get_manual_account_history("a1")), (std::vector<std::string>{"h2", "h1"}));
  EXPECT_EQ(list_manual_accounts()[0]["current_value"], 2.0);
  // The account exists, so this upsert takes its update path and meets the same trigger.
  EXPECT_EQ(upsert_manual_account({{"account_id", "a1"}}).error(), "Failed to upsert manual account: refused");
}

TEST_F(ManualAccountsTest, DeletionTakesTheHistoryWithItOrNothing) {
  for (const char* id : {"a1", "a2"}) {
    ASSERT_TRUE(upsert_manual_account({{"account_id", id}, {"name", id}}));
    ASSERT_TRUE(add_manual_account_value(std::string("h-") + id, id, 1, "2024-01-01"));
  }
  // Refuses only a2, so the same store shows both outcomes: the refused deletion leaves the
  // history of a2 in place, and the one of a1 removes its entry.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON manual_accounts WHEN old.account_id = 'a2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto refused = delete_manual_account("a2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to delete manual account: refused");
  EXPECT_EQ(history_ids(get_manual_account_history("a2")), (std::vector<std::string>{"h-a2"}));

  ASSERT_TRUE(delete_manual_account("a1"));
  // Deleting an id that does not exist counts as success.
  ASSERT_TRUE(delete_manual_account("never"));
  EXPECT_TRUE(get_manual_account_history("a1").empty());
  ASSERT_EQ(list_manual_accounts().size(), 1u);
  EXPECT_EQ(list_manual_accounts()[0]["account_id"], "a2");
}

TEST_F(ManualAccountsTest, HistoryGroupedByAccount) {
  EXPECT_TRUE(get_manual_account_history_by_account().empty());
  ASSERT_TRUE(add_manual_account_value("h1", "a1", 1, "2024-01-01"));
  ASSERT_TRUE(add_manual_account_value("h2", "a2", 2, "2024-02-01"));
  // A second entry for a1 after one for a2 shows that entries are gathered by account, not by runs
  // of neighbours. Within an account the newest date comes first, so h3 precedes h1.
  ASSERT_TRUE(add_manual_account_value("h3", "a1", 3, "2024-03-01"));
  const auto by_account = get_manual_account_history_by_account();
  ASSERT_EQ(by_account.size(), 2u);
  EXPECT_EQ(history_ids(by_account.at("a1")), (std::vector<std::string>{"h3", "h1"}));
  EXPECT_EQ(history_ids(by_account.at("a2")), (std::vector<std::string>{"h2"}));
}

}  // namespace
}  // namespace kiru::store::testing
