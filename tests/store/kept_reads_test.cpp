// The transaction lists and intelligence kept between calls in a long-lived process
// follow every write: this process's own, and another process's, also while this
// process keeps its connection to the store open. Another process's computed
// results leave them. (questions/kept_answer_test.cpp: an answer from the kept list
// is a fresh process's.)
#include "store/edits_testing.h"
#include "store/kept_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "store/cached_results.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"

namespace kiru::store {
namespace {

const store::CachedTransaction* kept_row(const std::vector<store::CachedTransaction>& txs, std::string_view id) {
  for (const auto& t : txs) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

TEST(KeptReads, EveryWriteIsSeenByTheNextRead) {
  test::ScratchHome home;
  test::EnvVar tz("TZ", "UTC");
  store::upsert_transactions({test::posted_card_row("t1", "2026-03-15", "SQ STARBUCKS 123", "-5.75"),
                              test::posted_card_row("t2", "2026-03-12", "AMAZON REFUND", "20.00"),
                              test::posted_card_row("t3", "2026-02-10", "ACME REFUND", "40.00")});
  const auto first = store::ensure_cached_shared();
  const auto first_intel = store::kept_tx_intelligence_map();
  EXPECT_EQ(store::ensure_cached_shared().get(), first.get());
  EXPECT_EQ(store::kept_tx_intelligence_map().get(), first_intel.get());
  EXPECT_EQ(*first, store::get_all_cached_transactions());
  EXPECT_EQ(*store::kept_all_cached_transactions(), *first);  // no pending twins here

  const auto exclude = [](const char* id) {
    return json::Value{{"tx_ids_json", json::Value::array({id})}, {"excluded", true}};
  };
  struct Case {
    const char* name;
    std::function<void()> write;
    const char* id;
    const char* category;
    bool excluded;
  };
  const std::vector<Case> cases = {
      {"this process", [] { ASSERT_TRUE(store::set_transactions_excluded({"t1"}, true)); }, "t1", "Uncategorized",
       true},
      // Run without letting go of the store: only the other connection's commit
      // tells this one that its list is stale.
      {"another process, store kept open",
       [&] {
         auto r = test::run_kiru({"invoke", "transaction_category_override",
                                  json::dump(json::Value{{"tx_ids_json", json::Value::array({"t2"})},
                                                         {"category", "Shopping"},
                                                         {"subcategory", ""}})},
                                 home.env());
         ASSERT_EQ(r.exit_code, 0) << r.err;
       },
       "t2", "Shopping", false},
      {"another process through invoke()",
       [&] { ASSERT_EQ(home.invoke("transaction_exclude_toggle", exclude("t3")).exit_code, 0); }, "t3",
       "Uncategorized", true},
  };
  for (const auto& c : cases) {
    const auto before = store::ensure_cached_shared();
    c.write();
    const auto after = store::ensure_cached_shared();
    EXPECT_NE(after.get(), before.get()) << c.name;
    const store::CachedTransaction* row = kept_row(*after, c.id);
    ASSERT_NE(row, nullptr) << c.name;
    EXPECT_EQ(row->category, c.category) << c.name;
    EXPECT_EQ(row->excluded, c.excluded) << c.name;
    EXPECT_EQ(*after, store::get_all_cached_transactions()) << c.name;
    EXPECT_EQ(*store::kept_all_cached_transactions(), *after) << c.name;
    EXPECT_EQ(*store::kept_tx_intelligence_map(), store::get_tx_intelligence_map()) << c.name;
  }

  // Saving a computed result leaves the transactions as they were: the one kept
  // list (no pending twins, so both reads share it) stays.
  const auto kept = store::ensure_cached_shared();
  EXPECT_EQ(store::kept_all_cached_transactions().get(), kept.get());
  ASSERT_TRUE(store::save_cached_sankey("2026-03", "key", json::Value::object()));
  EXPECT_EQ(store::ensure_cached_shared().get(), kept.get());
  EXPECT_EQ(store::kept_all_cached_transactions().get(), kept.get());
  // So does another process's: its commit leaves the store's generation.
  const auto kept_intel = store::kept_tx_intelligence_map();
  auto diagram = test::run_kiru({"invoke", "cashflow_sankey_get", R"({"period_key":"2026-02","options_json":{}})"},
                               home.env());
  ASSERT_EQ(diagram.exit_code, 0) << diagram.err;
  EXPECT_EQ(store::ensure_cached_shared().get(), kept.get());
  EXPECT_EQ(store::kept_tx_intelligence_map().get(), kept_intel.get());
}

}  // namespace
}  // namespace kiru::store
