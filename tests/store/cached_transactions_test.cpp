// The cached-transaction loader over a scratch store, and the account type map.
#include "store/cached_transactions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "support/scratch_home.h"

namespace kiru::store {
namespace {

// Amount and date stay text, as the twin check compares them. Category is left unset, and the
// shared description keeps rows from differing by it.
CachedTransaction stored(std::string id, std::string account, std::string date,
                                std::string amount, std::string status) {
  CachedTransaction t;
  t.id = std::move(id);
  t.account_id = std::move(account);
  t.date = std::move(date);
  t.amount = std::move(amount);
  t.status = std::move(status);
  t.description = "SHOP";
  return t;
}

std::vector<std::string> ids_of(const std::vector<CachedTransaction>& txs) {
  std::vector<std::string> ids;
  for (const auto& t : txs) ids.push_back(t.id);
  return ids;
}

// A pending row is dropped when a posted row has the same account, date and amount text once the
// sign is ignored. So -12.50 matches 12.50, but 12.5 does not match 12.50. One posted row can
// remove several pending ones, and both status words must be in lower case to count.
TEST(EnsureCached, PendingTwinsOfPostedTransactionsAreDropped) {
  struct Case {
    const char* name;
    std::vector<CachedTransaction> rows;
    std::vector<std::string> kept;  // sorted
    // Number of pending rows removed, which the log line has to state.
    size_t dropped;
  };
  const std::vector<Case> cases = {
      {"signs differ",
       {stored("p", "a", "2024-05-02", "-12.50", "pending"),
        stored("q", "a", "2024-05-02", "12.50", "posted")},
       {"q"},
       1},
      {"texts differ",
       {stored("p", "a", "2024-05-02", "12.5", "pending"),
        stored("q", "a", "2024-05-02", "12.50", "posted")},
       {"p", "q"},
       0},
      {"a day apart",
       {stored("p", "a", "2024-05-03", "-9.00", "pending"),
        stored("q", "a", "2024-05-02", "-9.00", "posted")},
       {"p", "q"},
       0},
      {"two pending on one posted",
       {stored("p1", "a", "2024-05-02", "-9.00", "pending"),
        stored("p2", "a", "2024-05-02", "-9.00", "pending"),
        stored("q", "a", "2024-05-02", "-9.00", "posted"),
        stored("older", "a", "2024-04-01", "-1.00", "posted")},
       {"older", "q"},
       2},
      {"other account",
       {stored("p", "a", "2024-05-02", "-9.00", "pending"),
        stored("q", "b", "2024-05-02", "-9.00", "posted")},
       {"p", "q"},
       0},
      {"status case counts",
       {stored("p", "a", "2024-05-02", "-9.00", "Pending"),
        stored("q", "a", "2024-05-02", "-9.00", "posted"),
        stored("r", "a", "2024-05-02", "-8.00", "pending"),
        stored("s", "a", "2024-05-02", "-8.00", "Posted")},
       {"p", "q", "r", "s"},
       0},
      {"empty store", {}, {}, 0},
  };
  for (const auto& c : cases) {
    // A home for each case, so that rows of one case cannot act as twins in the next.
    test::ScratchHome home;
    upsert_transactions(c.rows);
    log::Capture capture;
    auto kept = ids_of(ensure_cached());
    std::sort(kept.begin(), kept.end());  // rows of one date come in no set order
    EXPECT_EQ(kept, c.kept) << c.name;
    // A load logs one summary line however many rows it drops: two twins give a single line with
    // the number 2, and none dropped gives no line.
    EXPECT_EQ(capture.count("[Teller] ensure_cached: dedup dropped"), c.dropped > 0 ? 1u : 0u)
        << c.name;
    if (c.dropped > 0) {
      EXPECT_TRUE(capture.contains(
          "[Teller] ensure_cached: dedup dropped " + std::to_string(c.dropped) + " pending twins"))
          << c.name;
    }
  }
}

TEST(EnsureCached, NewestFirstWithTheIntelligenceCategory) {
  test::ScratchHome home;
  auto a = stored("a", "acc", "2024-01-05", "-1.00", "posted");
  // The bank's own category must not reach the result. This row has no intelligence entry, so it
  // is expected to come out as "Uncategorized".
  a.category = "bank says food";
  upsert_transactions({a, stored("b", "acc", "2024-03-01", "-2.00", "posted"),
                              stored("c", "acc", "2024-02-01", "-3.00", "posted")});
  save_tx_intelligence({{"b", "expense", "expense", "Groceries", ""}});
  const auto txs = ensure_cached();
  // The rows were stored in the order a, b, c, so this order comes from their dates, March before
  // February before January.
  ASSERT_EQ(ids_of(txs), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(txs[0].category, "Groceries");
  EXPECT_EQ(txs[2].category, "Uncategorized");
}

// The quick test agrees with the whole load on whether there is anything.
TEST(EnsureCached, HasTransactionsExactlyWhenTheLoadGivesAny) {
  test::ScratchHome home;
  EXPECT_FALSE(has_cached_transactions());
  upsert_transactions({stored("bad", "acc", "2024-01-01", "-1.00", "posted")});
  {
    // The inner block gives the lock back before the load below uses the store again.
    auto guard = lock_cache_db();
    // A blob in place of the text makes the row unreadable. It still exists in the table, so a
    // quick test that merely counted rows would disagree with the load.
    ASSERT_TRUE(guard.db().exec("UPDATE transactions SET description = X'00'"));
  }
  EXPECT_TRUE(ensure_cached().empty());
  EXPECT_FALSE(has_cached_transactions());
  upsert_transactions({stored("p", "acc", "2024-01-02", "-1.00", "pending")});
  // A pending row with no posted twin is kept, so it counts as a transaction; the damaged row is
  // still passed over.
  EXPECT_EQ(ids_of(ensure_cached()), std::vector<std::string>{"p"});
  EXPECT_TRUE(has_cached_transactions());
}

TEST(EnsureCached, AccountTypesById) {
  std::vector<json::Value> accounts = {
      {{"id", "a1"}, {"type", "credit"}},
      {{"id", "a2"}},
      {{"type", "depository"}},
      {{"id", 3}, {"type", "loan"}},
      {{"id", "a1"}, {"type", 5}},
  };
  // Entries with no id or with a number as id are left out. A missing or non-text type is stored
  // as empty, and the later a1 entry replaces the earlier "credit".
  auto types = collect_account_types_by_id(accounts);
  EXPECT_EQ(types, (std::unordered_map<std::string, std::string>{{"a1", ""}, {"a2", ""}}));
  // Without the later duplicate, the first a1 entry decides.
  accounts.pop_back();
  EXPECT_EQ(collect_account_types_by_id(accounts).at("a1"), "credit");
}

}  // namespace
}  // namespace kiru::store
