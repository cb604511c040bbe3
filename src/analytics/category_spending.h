// Spending by category: posted spending summed per category, with total spending,
// total income, their difference and the dates covered. A pure function without
// state; safe from any thread.
#pragma once
#include <initializer_list>
#include <span>

#include "common/json.h"

namespace kiru::analytics {

struct RecordFields;

// {"date_range": {"from", "to"} (the smallest and greatest non-empty posted date
// texts, "" when none), "net" (income less spending), "spending_by_category" (one
// category item per category, largest amount first), "total_income",
// "total_spending", "uncategorized_spending"}; money texts throughout. Spending in
// "Tax", "Income", "Investments", "Loan & Debt" or "Transfers & Fees" counts
// nowhere; spending in "Uncategorized" counts in "total_spending" (and "net") and
// in "uncategorized_spending", not as a category item; income counts unless in
// "Transfers & Fees". Never fails.
json::Value spending_by_category(std::span<const json::Value> transactions);
// The same over records' fields, where a missing category reads as the empty
// text: an empty category is a category of its own, counted as spending.
json::Value spending_by_category(std::span<const RecordFields> transactions);
// So that a braced list, {} included, picks the JSON form.
inline json::Value spending_by_category(std::initializer_list<json::Value> transactions) {
  return spending_by_category(std::span<const json::Value>(transactions.begin(), transactions.size()));
}

}  // namespace kiru::analytics
