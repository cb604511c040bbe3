// What a budget month carries into the next: the rollover rule per category and
// the commands budget_month_close, budget_rollover_preview and
// budget_rollover_apply. All three compute on the month view (budgets/month_view.h); close
// and apply record their results in one store transaction each, so a failure
// writes nothing. Thread-safe: each call is its own store work.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::planning {

inline constexpr std::string_view CARRY_POSITIVE = "carry_positive";
inline constexpr std::string_view CARRY_FULL_SIGNED = "carry_full_signed";
inline constexpr std::string_view NO_ROLLOVER = "no_rollover";

// The carry of one category, remaining = budgeted - spent: under
// "carry_full_signed" remaining, under "no_rollover" 0, under "carry_positive"
// and every other mode text (compared exactly) remaining when it is above 0,
// else 0 (so 0, -0 and NaN carry 0).
double category_rollover_amount(double budgeted, double spent, std::string_view mode);

// Closes `month`: computes each category's carry (mode: its own `rollover_mode`,
// else the close mode's text `default_mode`, else "carry_positive") and records
// each category's `spent` and carry, the close mark, the month's `rollover_out` =
// the total and, when the close mode's text `target_month` is not empty, that
// month's `rollover_in` = the total (a month without a row gets nothing). A
// `close_mode` that is not an object gives the defaults.
// Answers {"details": [...], "month", "ok", "target_month", "total_rollover_out"};
// each detail {"budgeted", "category", "mode", "remaining", "rollover_amount",
// "spent"}, in the view's order. Errors, nothing written: "Budget month {} not
// found", "No categories in budget month", or the store's text.
Result<json::Value> budget_month_close(const std::string& month, const json::Value& close_mode);

// The carries of `from_month` (fallback mode "carry_positive"), written nowhere:
// {"applied": false, "from_month", "items": [detail...], "ok", "to_month",
// "total_rollover"}. Errors as for close.
Result<json::Value> budget_rollover_preview(const std::string& from_month, const std::string& to_month);

// The preview's carries recorded: each on `from_month`'s category and on
// `to_month`'s category of the same name (when it has one), `from_month`'s
// `rollover_out` and `to_month`'s `rollover_in` = the total. Answers {"applied":
// true, "from_month", "items": [{"category", "rollover_amount"}...], "ok",
// "to_month", "total_rollover"}. Errors, nothing written: as for close.
Result<json::Value> budget_rollover_apply(const std::string& from_month, const std::string& to_month);

}  // namespace kiru::planning
