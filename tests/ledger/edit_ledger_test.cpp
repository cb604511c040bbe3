// The ledger helpers in process: id lists, the writer that never fails its
// caller, and the readers that answer empty parts when the store cannot read.
#include "ledger/edit_ledger.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "ledger/annotations.h"
#include "ledger/commands.h"
#include "ledger_fixture.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;
using Strings = std::vector<std::string>;

// Nested arrays are not flattened and the order, duplicates and empty strings are kept. A string
// that itself holds JSON text is not parsed, so like an object, null or a number it gives an empty
// list.
TEST(CollectJsonStrings, TakesTheStringElementsOfAnArrayOnly) {
  struct Case {
    Value input;
    Strings expected;
  } cases[] = {
      {Value::array({"a", "", "a", 1, nullptr, true, Value::array({"x"}), {{"k", "v"}}, "b"}),
       {"a", "", "a", "b"}},
      {Value::array(), {}},
      {R"(["a","b"])", {}},
      {Value({{"a", "b"}}), {}},
      {nullptr, {}},
      {7, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(json::string_elements(c.input), c.expected) << c.input;
}

TEST_F(LedgerTest, ALostEntryLeavesTheChangeAndIsLogged) {
  store::upsert_transactions({priced("a")});
  // The trigger blocks only inserts into the edits table, so the exclusion itself can still be
  // written. Its text "refused" comes back at the end of the logged line.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON transaction_edits "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  log::Capture capture;
  auto answer = toggle_transaction_exclusion(Value::array({"a"}), true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["tx_count"], 1);
  EXPECT_EQ(first("SELECT excluded FROM transactions WHERE id = 'a'"), "1");
  EXPECT_EQ(entries(), Strings{});
  EXPECT_EQ(capture.count("[Ledger] Could not record exclude_toggle for 1 transaction(s): "
                          "Failed to insert edit: refused"),
            1u);
}

TEST_F(LedgerTest, UnreadableTablesGiveEmptyPartsAndAWarning) {
  // The note is saved before the tables go, so one part of the state stays readable beside the two
  // that fail.
  ASSERT_TRUE(set_transaction_note("t", "kept"));
  exec("DROP TABLE transaction_splits; DROP TABLE tags;");
  log::Capture capture;
  EXPECT_EQ(transaction_edit_state("t"),
            Value({{"note", "kept"}, {"splits", Value::array()}, {"tags", Value::array()}, {"tx_id", "t"}}));
  EXPECT_EQ(*tags_list(), Value({{"tags", Value::array()}}));
  // Two warnings come from the splits and tags of the transaction, the third from the tag list.
  EXPECT_EQ(capture.count("[Ledger] Could not read"), 3u);
}

}  // namespace
}  // namespace kiru::ledger::testing
