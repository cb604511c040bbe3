/*
 * Checks the manual income sources: writing and listing them, collecting their tokens, deleting
 * them, and digesting them into a fingerprint. Sources are keyed by source_id, so writing the same
 * id again changes the row instead of adding one. The fingerprint is built from the row count and
 * the latest updated_at, which is why the tests set these times by hand.
 */
#include "store/manual_income.h"

#include <gtest/gtest.h>

#include "common/crypto.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using ManualIncomeTest = StoreTest;

TEST_F(ManualIncomeTest, UpsertWritesEveryColumnWithItsFallback) {
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "s1"}, {"name", "Salary"}, {"amount", 4200.5},
                                           {"frequency", "biweekly"}, {"category", "Pay"},
                                           {"subcategory", "Main"}, {"normalized_token", "ACME"},
                                           {"notes", "n"}}));
  exec("UPDATE manual_income_sources SET created_at = '2000-01-01 00:00:00'");
  // Fields left out fall back to their defaults instead of keeping the earlier values: biweekly
  // becomes monthly and Pay becomes Income. The text amount is stored as 0.0, and created_at keeps
  // the time set above.
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "s1"}, {"name", "Salary"}, {"amount", "4200"}}));

  auto sources = list_manual_income_sources();
  ASSERT_EQ(sources.size(), 1u);
  // Only the length is checked, as the time itself varies: "2000-01-01 00:00:00" has 19 characters
  // too.
  EXPECT_EQ(sources[0]["updated_at"].get_ref<const std::string&>().size(), 19u);
  sources[0].erase("updated_at");
  EXPECT_EQ(json::dump(sources[0]),
            R"({"amount":0.0,"category":"Income","created_at":"2000-01-01 00:00:00","frequency":"monthly",)"
            R"("name":"Salary","normalized_token":"","notes":"","source_id":"s1","subcategory":""})");

  ASSERT_TRUE(upsert_manual_income_source({{"name", "Anon"}, {"amount", 3}}));
  sources = list_manual_income_sources();
  ASSERT_EQ(sources.size(), 2u);
  // Added last but listed first, so the list does not follow the order of insertion.
  EXPECT_EQ(sources[0]["source_id"], "");
  EXPECT_EQ(sources[0]["amount"], 3.0);
}

// Two sources share a token and yield it once, the source without a token adds nothing, and the
// spaces around " rent " are kept.
TEST_F(ManualIncomeTest, TokensAreTheNonEmptyOnesOnce) {
  EXPECT_TRUE(get_income_tokens().empty());
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "a"}, {"normalized_token", "ACME PAYROLL"}}));
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "b"}, {"normalized_token", "ACME PAYROLL"}}));
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "c"}, {"normalized_token", " rent "}}));
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "d"}}));
  EXPECT_EQ(get_income_tokens(), (std::unordered_set<std::string>{"ACME PAYROLL", " rent "}));
}

TEST_F(ManualIncomeTest, DeleteOneAndClearAll) {
  // Clearing returns how many rows it removed: 0 here, and 2 further down, after one of three was
  // deleted singly.
  EXPECT_EQ(clear_manual_income_sources(), 0);
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(upsert_manual_income_source({{"source_id", id}}));
  ASSERT_TRUE(delete_income_source_row("b"));
  ASSERT_TRUE(delete_income_source_row("never"));
  EXPECT_EQ(list_manual_income_sources().size(), 2u);
  EXPECT_EQ(clear_manual_income_sources(), 2);
  EXPECT_TRUE(list_manual_income_sources().empty());

  exec("CREATE TRIGGER refuse BEFORE DELETE ON manual_income_sources BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // A row trigger fires only when a row is actually deleted, so the failures below need this
  // source to exist.
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "x"}}));
  EXPECT_EQ(delete_income_source_row("x").error(), "Failed to delete manual income source: refused");
  EXPECT_EQ(clear_manual_income_sources().error(), "Failed to clear manual income sources: refused");
}

TEST_F(ManualIncomeTest, FingerprintFollowsCountAndLatestChange) {
  EXPECT_EQ(compute_income_sources_fingerprint(),
            "8f7376ecd06fa867bbc3a7ac37bf5be840e1f9b94a6a1130292793d06a0443a9");
  EXPECT_EQ(crypto::sha256_hex("mi|0|"), compute_income_sources_fingerprint());

  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "a"}}));
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "b"}}));
  // Turns row ids 1 and 2 into 2024-01-02 and 2024-01-03, so the later date is known in advance.
  exec("UPDATE manual_income_sources SET updated_at = '2024-01-0' || (rowid + 1) || ' 10:00:00'");
  EXPECT_EQ(compute_income_sources_fingerprint(), crypto::sha256_hex("mi|2|2024-01-03 10:00:00"));

  // The id exists, so the count stays 2 and only the latest time changes the digest. That time is
  // the moment of writing, so the test reads it back from the table.
  ASSERT_TRUE(upsert_manual_income_source({{"source_id", "a"}, {"name", "changed"}}));
  const std::string latest = query_text("SELECT MAX(updated_at) FROM manual_income_sources");
  EXPECT_NE(latest, "2024-01-03 10:00:00");
  EXPECT_EQ(compute_income_sources_fingerprint(), crypto::sha256_hex("mi|2|" + latest));
}

}  // namespace
}  // namespace kiru::store::testing
