/*
 * Pins how pair, label and merchant lists are ordered in place: largest first, with equal entries
 * left in the order they came. Each test sorts a small list and compares the labels or values left
 * behind, so a broken tie rule shows as swapped entries.
 */
#include "analytics/orderings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kiru::analytics {
namespace {

std::vector<std::string> labels_after_sort(std::vector<TotalPair> pairs) {
  sort_pairs_by_total_desc(pairs);
  std::vector<std::string> labels;
  for (const auto& p : pairs) labels.push_back(p.first);
  return labels;
}

TEST(SortPairsByTotalDesc, LargestFirstEqualTotalsInListOrder) {
  using Labels = std::vector<std::string>;
  constexpr double INF = std::numeric_limits<double>::infinity();
  EXPECT_EQ(labels_after_sort({{"A", 5}, {"B", 10}, {"C", 5}}), (Labels{"B", "A", "C"}));
  EXPECT_EQ(labels_after_sort({{"X", -3}, {"Y", 0}}), (Labels{"Y", "X"}));
  EXPECT_EQ(labels_after_sort({}), Labels{});
  EXPECT_EQ(labels_after_sort({{"only", 1}}), Labels{"only"});
  // NaN ranks as zero: it falls below 1 and above -1, and stands before -0.0 because it came first
  // in the list.
  EXPECT_EQ(labels_after_sort({{"nan", std::nan("")},
                               {"neg", -1},
                               {"inf", INF},
                               {"zero", -0.0},
                               {"-inf", -INF},
                               {"pos", 1}}),
            (Labels{"inf", "pos", "nan", "zero", "neg", "-inf"}));
  std::vector<TotalPair> many;
  // Totals cycle through 0, 1, 2, so the ten 2s lead in list order (2, 5, 8) and the 0s close with
  // 27.
  for (int i = 0; i < 30; ++i) many.push_back({std::to_string(i), static_cast<double>(i % 3)});
  const auto labels = labels_after_sort(many);
  EXPECT_EQ(labels.front(), "2");
  EXPECT_EQ(labels[1], "5");
  EXPECT_EQ(labels.back(), "27");
}

TEST(LabelAndMerchantOrderings, LabelsDescendingAndMerchantTotals) {
  // A prefix sorts below the longer label, so 2026-03 comes after both 2026-03-02 entries, which
  // keep their order 3, 5.
  std::vector<LabelValue> days{{"2026-02-28", 1}, {"2026-03-10", 2}, {"2026-03-02", 3}, {"2026-03", 4}, {"2026-03-02", 5}};
  sort_pairs_by_label_desc(days);
  std::vector<double> values;
  for (const auto& d : days) values.push_back(d.second);
  EXPECT_EQ(values, (std::vector<double>{2, 3, 5, 4, 1}));

  std::vector<MerchantTotal> merchants{{"M1", 20.0, 3}, {"M2", 20.0, 9}, {"M3", 45.5, 1}, {"M4", std::nan(""), 2},
                                       {"M5", -1.0, 1}};
  sort_merchant_totals_desc(merchants);
  std::vector<std::string> names;
  for (const auto& m : merchants) names.push_back(m.merchant);
  EXPECT_EQ(names, (std::vector<std::string>{"M3", "M1", "M2", "M4", "M5"}));
}

}  // namespace
}  // namespace kiru::analytics
