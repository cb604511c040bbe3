// Budget months as the page writes and reads them: the income test that splits a
// month's planned totals, and the commands budget_month_set and
// budget_month_get. Thread-safe: each call is its own store work.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::planning {

// True when `name`, with only the ASCII letters A-Z lowered, contains "income".
bool is_income_category(std::string_view name);

// Stores the month's planned totals and its categories from `categories`, the
// page's array of category items: each element is kept as sent (`spent` and
// `rollover_amount` are ignored by the store), with a new v4 `id` when it has no
// non-empty text id; an element that is not an object becomes {"id": new id}.
// Budgets (JSON numbers, else 0) are summed in array order into the income total
// (names that pass is_income_category) or the expense total.
// Answers {"category_count", "expense_planned", "income_planned", "month", "ok"}.
// Errors: "categories must be an array" (nothing stored), or the store's
// "Failed to upsert budget month: {}" or "Failed to upsert budget category: {}";
// the month and its categories are saved in one transaction, so an error (or a
// crash) leaves the month as it was.
Result<json::Value> budget_month_set(const std::string& month, const json::Value& categories);

// {"data": the month view (budgets/month_view.h), "ok": true}, or for a month without a row
// {"data": null, "message": "No budget data for month {month}", "ok": true}.
Result<json::Value> budget_month_get(const std::string& month);

}  // namespace kiru::planning
