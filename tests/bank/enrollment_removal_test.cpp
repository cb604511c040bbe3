// Removing a linked bank: the purge of its accounts' rows, the list change under
// the list lock, and the error cases.
#include "bank/enrollment_removal.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "bank/enrollment_save.h"
#include "cloud/cloud_state.h"
#include "dashboard_fixture.h"
#include "store/accounts.h"
#include "vault/vault_store.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;

class EnrollmentRemoval : public BankHome {
 protected:
  // Gives the raw stored text, so tests can tell an empty list "[]" from no entry at all. A failed
  // read also shows as absent.
  static std::string stored_list() {
    auto v = vault::vault_entry_get(KEY_ENROLLMENTS);
    return v && v->has_value() ? **v : std::string("<absent>");
  }
  // Rows of every kind for account `acc`'s transaction `tx`.
  static void fill(const std::string& acc, const std::string& tx) {
    // Puts one row into every table that the purge counts, so each count should equal the number
    // of accounts filled. In the SQL below, {0} is the transaction and {1} the account, and the
    // doubled braces come out as a plain {}.
    store::upsert_transactions({stored_tx(tx, acc, "-1.00", "2024-01-01")});
    store::save_cached_accounts({json::Value{{"id", acc}, {"enrollment_id", "e"}, {"balance_ledger", "1"}}});
    store_exec(fmt::format(
        "INSERT INTO transaction_intelligence (tx_id, category) VALUES ('{0}', 'Travel');"
        "INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json) VALUES ('ed_{0}', '{0}', 'x', '{{}}');"
        "INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category) VALUES ('sp_{0}', '{0}', 1, 1, 'c');"
        "INSERT INTO transaction_tag_map (tx_id, tag_id) VALUES ('{0}', 'tag');"
        "INSERT INTO transaction_notes (tx_id, note) VALUES ('{0}', 'n');"
        "INSERT INTO balance_history (account_id, snapshot_date) VALUES ('{1}', '2024-01-01');",
        tx, acc));
  }
  cloud::CloudState cloud_;
};

// With nothing stored, removal reports success with a null purge and does not create a list. Once
// a list exists, an unknown id is an error instead.
TEST_F(EnrollmentRemoval, OutcomesByStoredList) {
  EXPECT_EQ(teller_remove_enrollment("e1", cloud_), (json::Value{{"purge", nullptr}, {"status", "removed"}}));
  EXPECT_EQ(stored_list(), "<absent>");

  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, R"([{"enrollment_id":"e1"}])"));
  auto unknown = teller_remove_enrollment("x", cloud_);
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "Enrollment 'x' not found");

  // This cache row belongs to no account, yet it is cleared and counted as 1 even though e1 has no
  // accounts and all other counts are 0.
  store_exec("INSERT INTO cashflow_sankey_cache (period_key, snapshot_key, payload_json) VALUES ('p', 's', '{}')");
  auto no_accounts = teller_remove_enrollment("e1", cloud_);
  ASSERT_TRUE(no_accounts.has_value()) << no_accounts.error();
  EXPECT_EQ(json::dump(*no_accounts),
            R"({"enrollment_id":"e1","purge":{"accounts":0,"balance_history":0,"edits":0,)"
            R"("global_caches_cleared":1,"intelligence":0,"notes":0,"splits":0,"tag_map":0,)"
            R"("transactions":0},"status":"removed"})");
  // Removing the last bank leaves an empty array behind, not an absent entry.
  EXPECT_EQ(stored_list(), "[]");

  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, "{}"));
  auto not_a_list = teller_remove_enrollment("e1", cloud_);
  ASSERT_FALSE(not_a_list.has_value());
  EXPECT_EQ(not_a_list.error(), "Invalid enrollments JSON: expected an array, found object");
}

// Two entries share the id e1. The accounts of the first are purged, but both entries leave the
// list. The account "other" is named by the second e1 entry and also by "keep", so its rows must
// survive.
TEST_F(EnrollmentRemoval, PurgesTheFirstEntrysAccountsAndRemovesEveryEntry) {
  fill("a1", "t1");
  fill("a2", "t2");
  fill("other", "t3");
  ASSERT_TRUE(vault::vault_entry_set(
      KEY_ENROLLMENTS,
      R"([{"enrollment_id":"e1","accounts":[{"id":"a1"},{"name":"no id"},{"id":"a2"},{"id":"ghost"}]},)"
      R"({"enrollment_id":"keep","accounts":[{"id":"other"}]},)"
      R"({"enrollment_id":"e1","accounts":[{"id":"other"}]}])"));

  auto removed = teller_remove_enrollment("e1", cloud_);
  ASSERT_TRUE(removed.has_value()) << removed.error();
  // The first entry names four accounts, but one has no id and "ghost" has no rows, so the account
  // count is 2: it counts what was deleted, not what was listed. No global cache row was added in
  // this test, hence the 0.
  EXPECT_EQ((*removed)["purge"], (json::Value{{"accounts", 2},
                                              {"balance_history", 2},
                                              {"edits", 2},
                                              {"global_caches_cleared", 0},
                                              {"intelligence", 2},
                                              {"notes", 2},
                                              {"splits", 2},
                                              {"tag_map", 2},
                                              {"transactions", 2}}));
  EXPECT_EQ(stored_list(), R"([{"accounts":[{"id":"other"}],"enrollment_id":"keep"}])");
  // From here on, every filled table must still hold its one row for the account that was not
  // purged.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM transactions WHERE id = 't3'"), 1);
  for (const char* table : {"transaction_intelligence", "transaction_edits", "transaction_splits",
                            "transaction_tag_map", "transaction_notes"}) {
    EXPECT_EQ(store_count(fmt::format("SELECT COUNT(*) FROM {} WHERE tx_id = 't3'", table)), 1) << table;
  }
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM cached_accounts"), 1);
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM balance_history"), 1);
}

// The purge is all or nothing across accounts, and the list changes only after it succeeds. The
// bank therefore stays listed while its rows are still there.
TEST_F(EnrollmentRemoval, FailedPurgeDeletesNothingAndKeepsTheEntry) {
  fill("a1", "t1");
  fill("a2", "t2");
  const std::string list = R"([{"accounts":[{"id":"a1"},{"id":"a2"}],"enrollment_id":"e1"}])";
  ASSERT_TRUE(vault::vault_entry_set(KEY_ENROLLMENTS, list));
  // The trigger fires only for a2, the second account. In SQLite, ABORT undoes just the statement
  // that failed, so deletes already made for a1 come back only if the whole purge runs in one
  // transaction.
  store_exec("CREATE TRIGGER refuse_purge BEFORE DELETE ON balance_history "
             "WHEN OLD.account_id = 'a2' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

  auto failed = teller_remove_enrollment("e1", cloud_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().starts_with("Failed to purge cached data for enrollment: ")) << failed.error();
  EXPECT_NE(failed.error().find("refused"), std::string::npos);
  EXPECT_EQ(stored_list(), list);
  // Both accounts' rows are counted: a result of 1 would mean that a1's deletes had been kept.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM transactions"), 2);
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM transaction_notes"), 2);
}

// Twenty saves and one removal each read the list, change it and write it back at the same time.
// If these steps overlapped, a new bank could be lost or the old one could return.
TEST_F(EnrollmentRemoval, RacingLinkSavesAreKept) {
  FakeTeller teller;
  // The old bank has no accounts, and the server reports none for the new ones, so the race is
  // about the list alone.
  store_bank({enrollment("old", "Bank", "tok_old", {})});
  teller.server().on("GET", "/accounts", FakeResponse::json(200, "[]"));

  std::vector<std::thread> links;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    links.emplace_back([i] {
      auto saved = save_enrollment_and_sync({fmt::format("new{}", i), fmt::format("tok{}", i)});
      EXPECT_TRUE(saved.has_value()) << saved.error();
    });
  }
  auto removed = teller_remove_enrollment("old", cloud_);
  // The threads are joined before the ASSERT. A failed ASSERT leaves the function at once, and
  // destroying a thread that is still joinable would end the whole program.
  for (std::thread& t : links) t.join();
  ASSERT_TRUE(removed.has_value()) << removed.error();

  auto stored = load_enrollments();
  ASSERT_TRUE(stored.has_value());
  std::set<std::string> ids;
  for (const TellerEnrollment& e : *stored) ids.insert(e.enrollment_id);
  // The ids are gathered in a set, so a bank saved twice would not hide one that was lost.
  EXPECT_EQ(ids.size(), 20u);
  EXPECT_FALSE(ids.contains("old"));
}

}  // namespace
}  // namespace kiru::bank::testing
