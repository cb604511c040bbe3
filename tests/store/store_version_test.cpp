// The store version moves with every commit, by this connection or another, and
// stays with reads.
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "store/connection.h"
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
  };
  const std::vector<Case> cases = {
      {"a read", [] { (void)get_all_cached_transactions(); }, false},
      {"a new row", [] { upsert_transactions({tx("c", "acc", "-3.00", "2024-01-03")}); }, true},
      {"a write that changes no row", [this] { exec("DELETE FROM transactions WHERE id = 'none'"); }, true},
      {"a rolled-back write", [this] { exec("BEGIN; DELETE FROM transactions WHERE id = 'c'; ROLLBACK"); }, false},
      {"a schema change", [this] { exec("CREATE TABLE scratch_t (x)"); }, true},
      {"another connection's computed result",
       [this] { exec_elsewhere("INSERT INTO cached_analysis (id, cache_key, payload_json) VALUES (1, 'o', '{}')"); },
       true},
      {"another connection's row", [this] { exec_elsewhere("DELETE FROM transactions WHERE id = 'a'"); }, true},
  };
  for (const auto& c : cases) {
    const StoreVersion before = now();
    c.act();
    EXPECT_EQ(now() != before, c.moves) << c.name;
  }
}

}  // namespace
}  // namespace kiru::store::testing
