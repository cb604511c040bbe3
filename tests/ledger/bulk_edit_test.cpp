// The bulk edit's writes: each operation is one store transaction over all its
// targets; a failing target is undone alone and ends its operation, the targets
// before it keeping the change.
#include "ledger/bulk_edit.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ledger_fixture.h"
#include "support/processes.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;
using BulkStrings = std::vector<std::string>;

class BulkEditTest : public LedgerTest {
 protected:
  void SetUp() override {
    LedgerTest::SetUp();
    store::upsert_transactions({priced("a"), priced("b"), priced("c"), priced("d")});
  }
  static Value edit(const Value& ops) {
    auto answer = bulk_edit_transactions({{"tx_ids", {"a", "b", "c", "d"}}, {"operations", ops}});
    EXPECT_TRUE(answer) << answer.error();
    return answer.value_or(Value());
  }
  // "id category excluded merchant tags" per transaction.
  static BulkStrings state() {
    return column(
        "SELECT t.id || ' ' || COALESCE(ti.category, '-') || ' ' || t.excluded || ' ' || "
        "t.merchant_override || ' ' || (SELECT COUNT(*) FROM transaction_tag_map m WHERE m.tx_id = t.id) "
        "FROM transactions t LEFT JOIN transaction_intelligence ti ON ti.tx_id = t.id ORDER BY t.id");
  }
};

TEST_F(BulkEditTest, AFailingTargetEndsItsOperationAndTheEarlierOnesStay) {
  // One refusal per operation, each on another target, one of them a middle one.
  exec("CREATE TRIGGER refuse_category BEFORE INSERT ON transaction_intelligence WHEN new.tx_id = 'a' "
       "BEGIN SELECT RAISE(ABORT, 'no category'); END");
  exec("CREATE TRIGGER refuse_tag BEFORE INSERT ON transaction_tag_map WHEN new.tx_id = 'b' "
       "AND new.tag_id = 't2' BEGIN SELECT RAISE(ABORT, 'no tag'); END");
  exec("CREATE TRIGGER refuse_exclusion BEFORE UPDATE OF excluded ON transactions WHEN new.id = 'c' "
       "BEGIN SELECT RAISE(ABORT, 'no exclusion'); END");
  const Value ops = {{"category", "Travel"}, {"tags_add", {"t1", "t2"}}, {"excluded", true},
                     {"merchant_override", "Air"}};
  EXPECT_EQ(edit(ops), Value({{"affected", 4},
                              {"errors",
                               {"category_override: Failed to override category: no category",
                                "tags_add: Failed to add tag: no tag", "excluded: Failed to set excluded: no exclusion"}},
                              {"ok", false}}));
  EXPECT_EQ(state(), (BulkStrings{"a - 1 Air 2", "b - 1 Air 1", "c - 0 Air 0", "d - 0 Air 0"}));
  EXPECT_EQ(entries().size(), 4u);
}

// The child ends the process inside an operation, as a crash or a kill would.
void die_now(sqlite3_context*, int, sqlite3_value**) { ::_exit(0); }

TEST_F(BulkEditTest, AKillInsideAnOperationLeavesItWhollyAbsentAndTheEarlierOnesWhole) {
  // The child opens its own connection; an inherited one is not safe to use.
  store::reset_cache_db_for_tests();
  const bool exited = test::in_processes(1, [](int) {
    {
      auto guard = store::lock_cache_db();
      sqlite3_create_function(guard.db().handle(), "die_now", 0, SQLITE_UTF8, nullptr, die_now, nullptr,
                              nullptr);
      if (!guard.db().exec("CREATE TEMP TRIGGER die AFTER UPDATE OF excluded ON main.transactions "
                           "WHEN new.id = 'c' BEGIN SELECT die_now(); END")) {
        return false;
      }
    }
    (void)edit({{"category", "Travel"}, {"tags_add", {"t1"}}, {"excluded", true}, {"merchant_override", "Air"}});
    return false;  // not reached
  });
  EXPECT_TRUE(exited);
  // Category and tags whole; the exclusion, and what would follow it, not at all.
  EXPECT_EQ(state(), (BulkStrings{"a Travel 0  1", "b Travel 0  1", "c Travel 0  1", "d Travel 0  1"}));
  EXPECT_TRUE(entries().empty());
}

}  // namespace
}  // namespace kiru::ledger::testing
