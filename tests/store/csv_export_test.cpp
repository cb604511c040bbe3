/*
 * Compares the whole transactions CSV, byte for byte, with the header constant followed by the
 * expected rows. Each test stores transactions, may add tags, notes, splits or categories held
 * beside them, then builds the export with a JSON filter. An empty filter object lets the stored
 * rows through.
 */
#include "store/csv_export.h"

#include <gtest/gtest.h>

#include "store/edits_testing.h"
#include "store/notes.h"
#include "store/splits.h"
#include "store/tags.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using CsvExportTest = StoreTest;

TEST_F(CsvExportTest, HeaderAloneWhenNothingMatches) {
  EXPECT_EQ(TRANSACTIONS_CSV_HEADER.size(), 150u);
  EXPECT_EQ(build_transactions_export_csv(json::Value::object()), TRANSACTIONS_CSV_HEADER);
  upsert_transactions({tx("t1", "acc1", "-1.00", "2024-01-01")});
  // t1 belongs to acc1, so this filter drops it and the header remains.
  EXPECT_EQ(build_transactions_export_csv({{"account_id", "other"}}), TRANSACTIONS_CSV_HEADER);
}

TEST_F(CsvExportTest, ThreeRowsByteForByte) {
  CachedTransaction cafe = tx("t1", "acc1", "-12.50", "2024-03-03", "Joe's \"Best\" Cafe");
  cafe.counterparty = "Joe";
  CachedTransaction shop = tx("t2", "acc1", "-40.00", "2024-03-02", "SHOP 123");
  CachedTransaction rent = tx("t3", "acc2", "1500", "2024-03-01", "RENT, MARCH");
  rent.tx_type = "transfer";
  upsert_transactions({cafe, shop, rent});

  // t3 has an empty category and t2 no row at all. Both export as Uncategorized, yet t3 keeps its
  // subcategory.
  exec("INSERT INTO transaction_intelligence (tx_id, category, subcategory) VALUES "
       "('t1', 'Dining', 'Coffee'), ('t3', '', 'ignored')");
  ASSERT_TRUE(set_transactions_excluded({"t1"}, true));
  ASSERT_TRUE(set_merchant_override({"t2"}, "My \"Shop\""));
  ASSERT_TRUE(create_tag("tag-a", "Bills", "#1"));
  ASSERT_TRUE(create_tag("tag-b", "bank", "#2"));
  // tag-missing was never created: the call still succeeds, and the export joins just the two
  // known names.
  ASSERT_TRUE(add_tx_tags({"t1"}, {"tag-a", "tag-b", "tag-missing"}));
  ASSERT_TRUE(set_tx_note("t1", "line one\nline two"));
  ASSERT_TRUE(set_tx_note("t3", "a, b; \"c\""));
  ASSERT_TRUE(replace_tx_splits("t3", {SplitLine{"s1", 1, 1000, "Rent", "", ""},
                                       SplitLine{"s2", 2, 500, "Utilities", "", ""}}));

  // Rows run from the latest date to the earliest. Amounts stay unquoted with their stored text,
  // so 1500 gains no decimals, and the line break in t1's note stays raw inside its quotes.
  const std::string_view lines =
      "1,\"t1\",\"2024-03-03\",\"Joe's \"\"Best\"\" Cafe\",\"Joe\",-12.50,\"Dining\",\"Coffee\","
      "\"acc1\",\"card_payment\",\"posted\",true,\"\",\"Bills;bank\",\"line one\nline two\",false\n"
      "1,\"t2\",\"2024-03-02\",\"SHOP 123\",\"\",-40.00,\"Uncategorized\",\"\","
      "\"acc1\",\"card_payment\",\"posted\",false,\"My \"\"Shop\"\"\",\"\",\"\",false\n"
      "1,\"t3\",\"2024-03-01\",\"RENT, MARCH\",\"\",1500,\"Uncategorized\",\"ignored\","
      "\"acc2\",\"transfer\",\"posted\",false,\"\",\"\",\"a, b; \"\"c\"\"\",true\n";
  EXPECT_EQ(build_transactions_export_csv(json::Value::object()),
            fmt::format("{}{}", TRANSACTIONS_CSV_HEADER, lines));
}

TEST_F(CsvExportTest, QuotesAreDoubledInEveryQuotedField) {
  CachedTransaction odd = tx("id\"1", "acc\"x", "-1", "2024-\"01", "plain");
  odd.tx_type = "ty\"pe";
  odd.status = "st\"at";
  upsert_transactions({odd});
  ASSERT_TRUE(create_tag("a", "say \"hi\";x", "#1"));
  ASSERT_TRUE(add_tx_tags({"id\"1"}, {"a"}));
  exec("INSERT INTO transaction_intelligence (tx_id, category, subcategory) "
       "VALUES ('id\"1', 'Ca\"t', 'Su\"b')");
  // A quote inside a field is written twice, while the semicolon inside the tag name passes
  // through unchanged.
  const std::string_view line =
      "1,\"id\"\"1\",\"2024-\"\"01\",\"plain\",\"\",-1,\"Ca\"\"t\",\"Su\"\"b\","
      "\"acc\"\"x\",\"ty\"\"pe\",\"st\"\"at\",false,\"\",\"say \"\"hi\"\";x\",\"\",false\n";
  EXPECT_EQ(build_transactions_export_csv(json::Value::object()),
            fmt::format("{}{}", TRANSACTIONS_CSV_HEADER, line));
}

}  // namespace
}  // namespace kiru::store::testing
