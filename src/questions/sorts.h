// Shared stable orderings of the answers and the insights digest. Pure functions
// over the caller's list; safe from any thread.
#pragma once
#include <vector>

#include "analytics/orderings.h"

namespace kiru::questions {

// (label, total): a category, account id or other grouping label with its sum.
using TotalPair = analytics::TotalPair;

// By total, largest first (not-a-number counts as 0); equal totals keep the order
// in which the caller built the list. The label is not compared.
void sort_totals_desc(std::vector<TotalPair>& pairs);

}  // namespace kiru::questions
