// Answers about spending categories: one category's month, the month per category,
// and one category this month against last, built as Markdown from the cached
// transactions (newest first), with the change arrow and the excluded categories
// that the month comparison shares. They never fail and touch neither the store nor
// a model. Safe from any thread.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "store/transactions.h"

namespace kiru::questions {

// Categories that are no spending of their own and never get a category row.
extern const std::array<std::string_view, 6> EXCLUDED_CATEGORIES;
bool is_excluded_category(std::string_view category);

struct Change {
  std::string_view arrow;  // "↑", "↓" or "→"
  double percent = 0.0;    // never negative
};
// `current` against `previous`: a change within ±0.5 % is "→" 0; from a zero
// previous, any rise is "↑" 100.
Change change_arrow(double current, double previous);

// The spending rows of one month whose category answers to `category`, the first
// 25 listed. `period` "last_month" or "last month" (trimmed, any case) asks for the
// previous month; anything else, or none, for the current one.
std::string category_spending(std::span<const store::CachedTransaction> transactions, std::string_view category,
                              std::optional<std::string_view> period);
// The month's spending per category (excluded categories left out), 15 rows.
std::string category_breakdown(std::span<const store::CachedTransaction> transactions, bool last_month);
// The category's spending this month against last month, with this month's rows.
std::string category_comparison(std::span<const store::CachedTransaction> transactions, std::string_view category);

}  // namespace kiru::questions
