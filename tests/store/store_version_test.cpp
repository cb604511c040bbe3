// The store version moves with every commit, by this connection or another, and
// stays with reads; what it says of the transactions moves with every commit
// except the writes that leave them alone: this process's computed results, and
// other connections' writes that do not move the store's generation.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "store/accounts.h"
#include "store/bill_events.h"
#include "store/bill_events_testing.h"
#include "store/cached_results.h"
#include "store/connection.h"
#include "store/intelligence.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

class StoreVersionTest : public StoreTest {
 protected:
  static StoreVersion now() {
    auto guard = lock_cache_db();
    return store_version(guard);
  }
  // SQL through a second connection to the same file, as another process has.
  void exec_elsewhere(const std::string& sql) {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(cache_db_path().c_str(), &other), SQLITE_OK);
    sqlite3_busy_timeout(other, 5000);
    EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
    sqlite3_close(other);
  }
};

TEST_F(StoreVersionTest, MovesWithEveryChangeOfTheData) {
  upsert_transactions({tx("a", "acc", "-1.00", "2024-01-01"), tx("b", "acc", "-2.00", "2024-01-02")});
  struct Case {
    const char* name;
    std::function<void()> act;
    bool moves;
    bool transactions_move;
  };
  const json::Value bill{{"event_id", "e1"},       {"merchant_key", "water"}, {"due_date", "2024-02-01"},
                         {"title", "Water"},       {"expected_amount", 40.0}, {"source", "recurring_detect"},
                         {"status", "upcoming"}};
  const std::vector<Case> cases = {
      {"a read", [] { (void)get_all_cached_transactions(); }, false, false},
      {"a new row", [] { upsert_transactions({tx("c", "acc", "-3.00", "2024-01-03")}); }, true, true},
      {"a write that changes no row", [this] { exec("DELETE FROM transactions WHERE id = 'none'"); }, true, true},
      {"a rolled-back write", [this] { exec("BEGIN; DELETE FROM transactions WHERE id = 'c'; ROLLBACK"); }, false,
       false},
      {"a schema change", [this] { exec("CREATE TABLE scratch_t (x)"); }, true, true},
      {"an intelligence row",
       [] {
         save_tx_intelligence(
             {{.tx_id = "a", .tx_type = "expense", .tx_subtype = "expense", .category = "Shopping", .subcategory = ""}});
       },
       true, true},
      {"a computed result", [] { ASSERT_TRUE(save_cached_sankey("2024-01", "k", json::Value::object())); }, true, false},
      {"a bill event", [&] { ASSERT_TRUE(upsert_auto_bill_event(bill)); }, true, false},
      {"the bill de-duplication", [] { dedup_bill_events(); }, true, false},
      {"cached accounts", [] { save_cached_accounts({json::Value{{"id", "acc"}, {"name", "Checking"}}}); }, true,
       false},
      {"another connection's computed result",
       [this] { exec_elsewhere("INSERT INTO cached_analysis (id, cache_key, payload_json) VALUES (1, 'o', '{}')"); },
       true, false},
      {"another connection's bill event",
       [this] { exec_elsewhere("UPDATE bill_calendar_events SET title = 'Water bill'"); }, true, false},
      {"another connection's row", [this] { exec_elsewhere("DELETE FROM transactions WHERE id = 'a'"); }, true, true},
      {"another connection's intelligence",
       [this] { exec_elsewhere("UPDATE transaction_intelligence SET category = 'Travel' WHERE tx_id = 'a'"); }, true,
       true},
      {"another connection's note",
       [this] { exec_elsewhere("INSERT INTO transaction_notes (tx_id, note) VALUES ('b', 'gift')"); }, true, true},
      // Without the generation's row nothing tells another connection's writes
      // apart: every one of them counts.
      {"another connection removing the generation",
       [this] { exec_elsewhere("DELETE FROM store_generation"); }, true, true},
      {"another connection's computed result, no generation",
       [this] { exec_elsewhere("UPDATE cached_analysis SET cache_key = 'p'"); }, true, true},
  };
  for (const auto& c : cases) {
    const StoreVersion before = now();
    c.act();
    const StoreVersion after = now();
    EXPECT_EQ(after != before, c.moves) << c.name;
    EXPECT_EQ(!after.same_transactions(before), c.transactions_move) << c.name;
  }
}

}  // namespace
}  // namespace kiru::store::testing
