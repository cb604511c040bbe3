// The categoriser's input records built from a list of stored transactions.
#include "categorize/categorizer_inputs.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kiru::categorize {
namespace {

// Leaves counterparty, category and tx_type at their defaults; the test fills in those it needs.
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

TEST(CategorizerInputs, OneRecordPerPositionWithStrictAmounts) {
  std::vector<store::CachedTransaction> txs;
  // The place of an amount in this list is also its index in txs and in the inputs checked below.
  // "1e3" and "+7" read as numbers, while an empty text, a leading blank or a "$" makes the amount
  // 0.
  for (const char* amount : {"-12.50", "1e3", "", " 1", "$5", "+7", "nan"}) {
    auto t = stored("t", "acc_1", "2024-01-01", amount, "posted");
    t.counterparty = "Shop Co";
    t.category = "Uncategorized";
    t.tx_type = "card_payment";
    txs.push_back(t);
  }
  // An account without an entry in the type map still gets its record, with an empty account type.
  txs[1].account_id = "acc_unknown";
  const std::unordered_map<std::string, std::string> types = {{"acc_1", "credit"}};

  const auto inputs = build_categorizer_inputs({0, 1, 2, 3, 4, 5, 6}, txs, types);
  ASSERT_EQ(inputs.size(), 7u);
  EXPECT_EQ(inputs[0], (CategorizerInput{"SHOP", "Shop Co", "Uncategorized",
                                                     "card_payment", "credit", -12.5, ""}));
  EXPECT_EQ(inputs[1].amount, 1000.0);
  EXPECT_EQ(inputs[1].account_type, "");
  for (size_t i : {2, 3, 4}) EXPECT_EQ(inputs[i].amount, 0.0) << "'" << txs[i].amount << "'";
  EXPECT_EQ(inputs[5].amount, 7.0);
  // NaN is unequal even to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(inputs[6].amount));

  txs[2].description = "THIRD";
  // The result follows the list of positions, not the order of txs: a position may repeat, and {2,
  // 0, 2} gives the third transaction twice with the first between.
  const auto picked = build_categorizer_inputs({2, 0, 2}, txs, {});
  ASSERT_EQ(picked.size(), 3u);
  EXPECT_EQ(picked[0].description, "THIRD");
  EXPECT_EQ(picked[1].amount, -12.5);
  EXPECT_EQ(picked[1].account_type, "");  // empty map
  EXPECT_EQ(picked[2].description, "THIRD");
  EXPECT_TRUE(build_categorizer_inputs({}, txs, types).empty());
}

}  // namespace
}  // namespace kiru::categorize
