/*
 * Checks that sort_totals_desc orders label and total pairs in place, largest total first, and
 * leaves equal totals in the order they came.
 */
#include "questions/sorts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kiru::questions {
namespace {

// Takes the pairs by value, so the sort works on its own copy.
std::vector<std::string> labels_after_sort(std::vector<TotalPair> pairs) {
  sort_totals_desc(pairs);
  std::vector<std::string> labels;
  for (const auto& p : pairs) labels.push_back(p.first);
  return labels;
}

TEST(SortTotalsDesc, LargestFirstEqualTotalsInListOrder) {
  using Labels = std::vector<std::string>;
  constexpr double INF = std::numeric_limits<double>::infinity();
  EXPECT_EQ(labels_after_sort({{"A", 5}, {"B", 10}, {"C", 5}}), (Labels{"B", "A", "C"}));
  EXPECT_EQ(labels_after_sort({{"X", -3}, {"Y", 0}}), (Labels{"Y", "X"}));
  EXPECT_EQ(labels_after_sort({}), Labels{});
  EXPECT_EQ(labels_after_sort({{"only", 1}}), Labels{"only"});
  // NaN ranks as zero and, being listed first, stays ahead of -0.0. Comparing NaN directly would
  // break the ordering that standard sorts require.
  EXPECT_EQ(labels_after_sort({{"nan", std::nan("")},
                               {"neg", -1},
                               {"inf", INF},
                               {"zero", -0.0},
                               {"-inf", -INF},
                               {"pos", 1}}),
            (Labels{"inf", "pos", "nan", "zero", "neg", "-inf"}));
  std::vector<TotalPair> many;
  // Totals repeat 0, 1, 2, so the tied labels 2, 5, 8 lead and 27 ends the zeros. Short lists can
  // keep ties by luck.
  for (int i = 0; i < 30; ++i) many.push_back({std::to_string(i), static_cast<double>(i % 3)});
  const auto labels = labels_after_sort(many);
  EXPECT_EQ(labels.front(), "2");
  EXPECT_EQ(labels[1], "5");
  EXPECT_EQ(labels.back(), "27");
}

}  // namespace
}  // namespace kiru::questions
