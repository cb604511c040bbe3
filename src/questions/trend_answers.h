// Answers that compare spending over time: three months side by side, this month
// against last, and this month's weekdays against its weekends, built as Markdown
// from the cached transactions (newest first). They take no parameters, never
// fail and touch neither the store nor a model. Safe from any thread.
#pragma once
#include <span>
#include <string>

#include "store/transactions.h"

namespace kiru::questions {

// The months of the moments 0, 30 and 60 days back, oldest first, each with its
// spending, change against the row above, count and average over its full length.
std::string spending_trend(std::span<const store::CachedTransaction> transactions);
// This month against last: spending, income, counts and the top 10 categories.
std::string month_comparison(std::span<const store::CachedTransaction> transactions);
// This month's spending on weekdays against weekends, per day with spending.
std::string weekday_vs_weekend(std::span<const store::CachedTransaction> transactions);

}  // namespace kiru::questions
