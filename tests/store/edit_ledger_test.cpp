/*
 * Exercises the ledger of transaction edits, both appending rows and reading back the set of
 * transactions whose category was overridden. Appends go through the store call and are then
 * checked with plain SQL, so the stored text itself is compared. A failed append returns an error
 * message, whereas a failed read of the set comes back empty.
 */
#include "store/edit_ledger.h"
#include "store/edit_ledger_testing.h"

#include <gtest/gtest.h>

#include "store_fixture.h"
#include "support/json_text.h"

namespace kiru::store::testing {
namespace {

using EditLedgerTest = StoreTest;

TEST_F(EditLedgerTest, AppendStoresCompactPayloadWithSortedKeys) {
  ASSERT_TRUE(append_tx_edit("e1", "t1", "split_set", test::parse_json(R"({"z":1, "a":[]})"), "local_user"));
  ASSERT_TRUE(append_tx_edit("e2", "t1", "split_set", json::Value::object(), "local_user"));
  ASSERT_TRUE(append_tx_edit("e3", "bill_7", "bill_paid", test::parse_json(R"({"b":{"y":2,"x":"é"}})"), "someone"));
  // The inner SELECT orders by id so that group_concat joins the rows in a predictable order. Keys
  // are sorted at nested levels too, and é is stored as itself, not as an escape.
  EXPECT_EQ(query_text("SELECT group_concat(id || ' ' || tx_id || ' ' || op_type || ' ' || "
                       "op_payload_json || ' ' || actor_id, ' | ') FROM "
                       "(SELECT * FROM transaction_edits ORDER BY id)"),
            "e1 t1 split_set {\"a\":[],\"z\":1} local_user | "
            "e2 t1 split_set {} local_user | "
            "e3 bill_7 bill_paid {\"b\":{\"x\":\"é\",\"y\":2}} someone");
  // The database's own UTC time, "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM transaction_edits "
                       "WHERE created_at = datetime(created_at)"),
            "3");
}

TEST_F(EditLedgerTest, ADuplicateIdFailsAndKeepsTheEarlierRow) {
  ASSERT_TRUE(append_tx_edit("e1", "t1", "note_set", test::parse_json(R"({"note":"first"})"), "local_user"));
  // The transaction differs from the first one, so the clash comes from the edit id alone.
  auto status = append_tx_edit("e1", "t2", "note_set", test::parse_json(R"({"note":"second"})"), "local_user");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to insert edit: UNIQUE constraint failed: transaction_edits.id");
  EXPECT_EQ(query_text("SELECT tx_id || ' ' || op_payload_json FROM transaction_edits"),
            "t1 {\"note\":\"first\"}");
}

TEST_F(EditLedgerTest, OverrideSetHoldsExactCategoryOverridesOnce) {
  EXPECT_TRUE(get_category_override_tx_ids().empty());
  // Transaction a repeats and must collapse to one entry, b has another operation, c differs in
  // letter case, and d qualifies although a later edit of it is a note.
  const std::pair<std::string_view, std::string_view> edits[] = {
      {"a", "category_override"}, {"a", "category_override"}, {"a", "category_override"},
      {"b", "bulk_edit"},         {"c", "Category_Override"}, {"d", "category_override"},
      {"d", "note_set"},
  };
  int n = 0;
  for (const auto& [tx, op] : edits) {
    // The counter gives ids e1 to e7, since a repeated id would be refused.
    ASSERT_TRUE(append_tx_edit(fmt::format("e{}", ++n), tx, op, json::Value::object(), "local_user"));
  }
  EXPECT_EQ(get_category_override_tx_ids(), (std::unordered_set<std::string>{"a", "d"}));

  // With the table renamed away, the read gives an empty set and the append reports SQLite's own
  // message.
  exec("ALTER TABLE transaction_edits RENAME TO old_edits");
  EXPECT_TRUE(get_category_override_tx_ids().empty());
  auto status = append_tx_edit("e9", "t", "note_set", json::Value::object(), "local_user");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to insert edit: no such table: transaction_edits");
}

}  // namespace
}  // namespace kiru::store::testing
