// Spending by category: posted spending summed per category, with total spending,
// total income, their difference and the dates covered. A pure function without
// state; safe from any thread.
#pragma once
#include <span>

#include "common/json.h"

namespace kiru::analytics {

// {"date_range": {"from", "to"} (the smallest and greatest non-empty posted date
// texts, "" when none), "net" (income less spending), "spending_by_category" (one
// category item per category, largest amount first), "total_income",
// "total_spending"}; money texts throughout. Spending in "Tax", "Income",
// "Investments", "Loan & Debt", "Uncategorized" or "Transfers & Fees" counts
// nowhere; income counts unless in "Transfers & Fees". Never fails.
json::Value spending_by_category(std::span<const json::Value> transactions);

}  // namespace kiru::analytics
