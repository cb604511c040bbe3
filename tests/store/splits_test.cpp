/*
 * Drives the split line store through its write calls, replace_tx_splits and clear_tx_splits, and
 * checks the result through get_tx_splits and get_all_tx_splits. Each test starts from an empty
 * database and first seeds lines under ids such as "t1". Most checks compare split ids in the
 * order the reader returns them, so content and order are tested together. SQL triggers and raw
 * inserts produce the failures and odd rows that the write calls cannot.
 */
#include "store/edits_testing.h"
#include "store/splits.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using SplitsTest = StoreTest;

// Builds a line whose subcategory and memo are empty, for tests that care only about id, number
// and amount.
SplitLine line(std::string id, int32_t no, double amount, std::string category = "Food") {
  return SplitLine{std::move(id), no, amount, std::move(category), "", ""};
}

// Keeps the reader's order and does not sort, so comparing the result also checks line order.
std::vector<std::string> split_ids(const std::vector<json::Value>& lines) {
  std::vector<std::string> ids;
  for (const auto& l : lines) ids.push_back(json::get_string(l, "split_id"));
  return ids;
}

TEST_F(SplitsTest, ReplaceLeavesExactlyTheNewLinesInLineOrder) {
  // Given as 3, 1, 2 on purpose: the reader must sort by line_no, not return insertion order.
  ASSERT_TRUE(replace_tx_splits("t1", {line("c", 3, -3.0), line("a", 1, -1.0), line("b", 2, -2.0)}));
  EXPECT_EQ(split_ids(get_tx_splits("t1")), (std::vector<std::string>{"a", "b", "c"}));

  SplitLine full{"x", 1, -7.5, "Groceries", "Produce", "apples"};
  // The second replace shares no id with the first, so a leftover "a", "b" or "c" would show in
  // the next check.
  ASSERT_TRUE(replace_tx_splits("t1", {full, line("y", 2, -2.5)}));
  const auto lines = get_tx_splits("t1");
  ASSERT_EQ(split_ids(lines), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(json::dump(lines[0]),
            R"({"amount":-7.5,"category":"Groceries","line_no":1,"memo":"apples",)"
            R"("split_id":"x","subcategory":"Produce","tx_id":"t1"})");
  EXPECT_TRUE(lines[0]["line_no"].is_number_integer());
  EXPECT_TRUE(lines[0]["amount"].is_number_float());
}

// A replace clears the old lines before it inserts, so a failed insert has to bring them back.
TEST_F(SplitsTest, AFailedReplaceKeepsTheOldLines) {
  ASSERT_TRUE(replace_tx_splits("t1", {line("a", 1, -1.0), line("b", 2, -2.0)}));
  ASSERT_TRUE(replace_tx_splits("t2", {line("other", 1, -9.0)}));

  struct Case {
    const char* name;
    std::vector<SplitLine> lines;
  };
  // Both cases fail on their second line, after "n1" was acceptable, so a replace that kept
  // partial work would leave "n1" behind. A line_no may occur once per transaction, while a
  // split_id must be unique across transactions: "other" belongs to "t2".
  const Case cases[] = {
      {"duplicate line_no", {line("n1", 1, -1.5), line("n2", 1, -1.5)}},
      {"split_id of another transaction", {line("n1", 1, -1.5), line("other", 2, -1.5)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto status = replace_tx_splits("t1", c.lines);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with("Failed to insert split line: ")) << status.error();
    EXPECT_EQ(split_ids(get_tx_splits("t1")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(split_ids(get_tx_splits("t2")), (std::vector<std::string>{"other"}));
  }
}

TEST_F(SplitsTest, EmptyReplaceAndClearRemoveOnlyThatTransactionsLines) {
  ASSERT_TRUE(replace_tx_splits("t1", {line("a", 1, -1.0)}));
  ASSERT_TRUE(replace_tx_splits("t2", {line("b", 1, -1.0)}));
  ASSERT_TRUE(replace_tx_splits("t3", {line("c", 1, -1.0)}));

  ASSERT_TRUE(replace_tx_splits("t1", {}));
  ASSERT_TRUE(clear_tx_splits("t2"));
  // Clearing a transaction that has no lines is a success, not an error.
  ASSERT_TRUE(clear_tx_splits("never-split"));
  EXPECT_TRUE(get_tx_splits("t1").empty());
  EXPECT_TRUE(get_tx_splits("t2").empty());
  EXPECT_EQ(split_ids(get_tx_splits("t3")), (std::vector<std::string>{"c"}));
}

TEST_F(SplitsTest, AFailingDeleteIsReportedAndChangesNothing) {
  ASSERT_TRUE(replace_tx_splits("t1", {line("a", 1, -1.0)}));
  // The trigger fires per deleted row, so line "a" has to exist first. The RAISE text becomes the
  // tail of the reported error.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON transaction_splits "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto replaced = replace_tx_splits("t1", {line("b", 1, -1.0)});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "Failed to clear splits: refused");
  auto cleared = clear_tx_splits("t1");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Failed to clear splits: refused");
  EXPECT_EQ(split_ids(get_tx_splits("t1")), (std::vector<std::string>{"a"}));
}

TEST_F(SplitsTest, UnreadableLineIsSkippedWithAWarning) {
  ASSERT_TRUE(replace_tx_splits("t1", {line("a", 1, -1.0)}));
  // Neither line_no fits an int32_t: one is text, the other is 2^32. Raw SQL is needed because
  // SplitLine cannot hold such values.
  exec("INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category) "
       "VALUES ('bad', 't1', 'two', 1.0, 'x'), ('big', 't1', 4294967296, 1.0, 'x')");
  log::Capture capture;
  EXPECT_EQ(split_ids(get_tx_splits("t1")), (std::vector<std::string>{"a"}));
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 2u);
}

TEST_F(SplitsTest, AllSplitsAreGroupedByTransactionInLineOrder) {
  EXPECT_TRUE(get_all_tx_splits().empty());
  ASSERT_TRUE(replace_tx_splits("t1", {line("b", 2, -2.0), line("a", 1, -1.0)}));
  ASSERT_TRUE(replace_tx_splits("t2", {line("c", 1, -3.0)}));
  const auto all = get_all_tx_splits();
  ASSERT_EQ(all.size(), 2u);
  ASSERT_EQ(all.at("t1").size(), 2u);
  // The grouped form leaves out tx_id, which get_tx_splits includes, since the map key already
  // carries it.
  EXPECT_EQ(json::dump(all.at("t1")[0]),
            R"({"amount":-1.0,"category":"Food","line_no":1,"memo":"","split_id":"a","subcategory":""})");
  EXPECT_EQ(json::get_string(all.at("t1")[1], "split_id"), "b");
  EXPECT_EQ(json::get_string(all.at("t2")[0], "split_id"), "c");
}

}  // namespace
}  // namespace kiru::store::testing
