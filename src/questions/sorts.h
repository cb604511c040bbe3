// Shared stable orderings of the answers and the insights digest. Numeric keys
// that are not a number count as 0; equal keys keep the order in which the caller
// built the list. Pure functions over the caller's list; safe from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analytics/orderings.h"

namespace kiru::questions {

// (label, total): a category, account id or other grouping label with its sum.
using TotalPair = analytics::TotalPair;

// (label, value): in practice a "YYYY-MM-DD" date with the day's figure.
using LabelValue = std::pair<std::string, double>;

struct MerchantTotal {
  std::string merchant;
  double total = 0.0;
  int64_t count = 0;
};

// By total, largest first. The label is not compared.
void sort_totals_desc(std::vector<TotalPair>& pairs);

// By label in descending byte order (a text before its own prefixes), so dates come
// newest first. The value is not compared.
void sort_pairs_by_label_desc(std::vector<LabelValue>& pairs);

// By total, largest first; neither the merchant nor the count breaks a tie.
void sort_merchant_totals_desc(std::vector<MerchantTotal>& totals);

}  // namespace kiru::questions
