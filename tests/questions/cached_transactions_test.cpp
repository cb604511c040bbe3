// The cached-transaction loader over a scratch store, and the categoriser's
// input records built from its list.
#include "questions/cached_transactions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "questions/categorizer_inputs.h"
#include "store/intelligence.h"
#include "support/scratch_home.h"

namespace kiru::questions {
namespace {

// Fields that are not passed keep their defaults. The description is the same for every row, so it
// cannot tell a pending row from its posted twin.
store::CachedTransaction stored(std::string id, std::string account, std::string date,
                                std::string amount, std::string status) {
  store::CachedTransaction t;
  t.id = std::move(id);
  t.account_id = std::move(account);
  t.date = std::move(date);
  t.amount = std::move(amount);
  t.status = std::move(status);
  t.description = "SHOP";
  return t;
}

// Keeps the list's order, so the caller decides whether order counts: the twin test sorts the
// result, the newest-first test compares it as it is.
std::vector<std::string> ids_of(const std::vector<store::CachedTransaction>& txs) {
  std::vector<std::string> ids;
  for (const auto& t : txs) ids.push_back(t.id);
  return ids;
}

// A pending row goes when a posted row has the same account, date and amount text with the sign
// left aside. -12.50 against 12.50 is a twin, but 12.5 against 12.50 is not, because the digits
// are compared as written. One posted row removes both p1 and p2.
TEST(EnsureCached, PendingTwinsOfPostedTransactionsAreDropped) {
  struct Case {
    const char* name;
    std::vector<store::CachedTransaction> rows;
    std::vector<std::string> kept;  // sorted
    size_t dropped;
  };
  // Status words count only in their exact case: neither "Pending" nor "Posted" takes part in the
  // pairing.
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
    // Each case gets a new home, so rows stored by one case are not in the next one's store.
    test::ScratchHome home;
    store::upsert_transactions(c.rows);
    log::Capture capture;
    auto kept = ids_of(ensure_cached());
    std::sort(kept.begin(), kept.end());  // rows of one date come in no set order
    EXPECT_EQ(kept, c.kept) << c.name;
    // One line covers all the drops of a call, and a call that drops nothing logs no such line.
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
  // The bank's own category does not reach the list: this row has no intelligence record, so it
  // comes back as "Uncategorized".
  a.category = "bank says food";
  // The dates go in as January, March, February, so neither insertion order nor id order gives the
  // expected b, c, a.
  store::upsert_transactions({a, stored("b", "acc", "2024-03-01", "-2.00", "posted"),
                              stored("c", "acc", "2024-02-01", "-3.00", "posted")});
  store::save_tx_intelligence({{"b", "expense", "expense", "Groceries", ""}});
  const auto txs = ensure_cached();
  ASSERT_EQ(ids_of(txs), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(txs[0].category, "Groceries");
  EXPECT_EQ(txs[2].category, "Uncategorized");
}

TEST(CategorizerInputs, OneRecordPerPositionWithStrictAmounts) {
  std::vector<store::CachedTransaction> txs;
  // An amount has to parse as a whole: an empty text, a leading space or a currency sign gives 0,
  // while an exponent, a plus sign and nan are accepted.
  for (const char* amount : {"-12.50", "1e3", "", " 1", "$5", "+7", "nan"}) {
    auto t = stored("t", "acc_1", "2024-01-01", amount, "posted");
    t.counterparty = "Shop Co";
    t.category = "Uncategorized";
    t.tx_type = "card_payment";
    txs.push_back(t);
  }
  txs[1].account_id = "acc_unknown";
  const std::unordered_map<std::string, std::string> types = {{"acc_1", "credit"}};

  const auto inputs = build_categorizer_inputs({0, 1, 2, 3, 4, 5, 6}, txs, types);
  ASSERT_EQ(inputs.size(), 7u);
  EXPECT_EQ(inputs[0], (categorize::CategorizerInput{"SHOP", "Shop Co", "Uncategorized",
                                                     "card_payment", "credit", -12.5}));
  EXPECT_EQ(inputs[1].amount, 1000.0);
  // An account that is absent from the type map gives an empty type, not an error.
  EXPECT_EQ(inputs[1].account_type, "");
  for (size_t i : {2, 3, 4}) EXPECT_EQ(inputs[i].amount, 0.0) << "'" << txs[i].amount << "'";
  EXPECT_EQ(inputs[5].amount, 7.0);
  // NaN is unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(inputs[6].amount));

  txs[2].description = "THIRD";
  // The output follows the position list, not the transaction list: {2, 0, 2} gives three records,
  // with row 2 first and last.
  const auto picked = build_categorizer_inputs({2, 0, 2}, txs, {});
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].description, "THIRD");
  EXPECT_EQ(picked[1].amount, -12.5);
  EXPECT_EQ(picked[1].account_type, "");  // empty map
  EXPECT_EQ(picked[2].description, "THIRD");
  EXPECT_TRUE(build_categorizer_inputs({}, txs, types).empty());
}

}  // namespace
}  // namespace kiru::questions
