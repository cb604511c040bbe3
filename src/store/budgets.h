// Monthly budgets: one row per month with its planned totals, rollovers and
// close stamp, and one row per budgeted category of a month. The store computes
// nothing; month keys and category names are opaque texts compared and sorted
// byte for byte. Thread-safe: each call is one locked operation.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Upserts the month (only its planned totals change on an existing month),
// then each category value in order: id, category, budgeted (any number, else
// 0) and rollover_mode (else "carry_positive"); an existing (month, category)
// row changes only budgeted and rollover_mode. A value that is not an object
// gives all defaults. No transaction: on "Failed to upsert budget category: {}"
// the month and the earlier categories stay written. Other error: "Failed to
// upsert budget month: {}" (nothing written).
Status save_budget_month(std::string_view month, double income_planned, double expense_planned,
                         const std::vector<json::Value>& categories);

// {"categories": [BudgetCategory… by category], "month_info": BudgetMonth}, or
// nothing when the month has no readable row. A category query that cannot run
// is logged and gives an empty list.
std::optional<json::Value> get_budget_month(std::string_view month);

// Sets closed and stamps closed_at with the database's current UTC time (again
// on a closed month). An unknown month is no error. Error: "Failed to close
// budget month: {}".
Status close_budget_month(std::string_view month);

// Sets both rollovers of the month. Error: "Failed to set month rollover: {}".
Status set_budget_month_rollover(std::string_view month, double rollover_in, double rollover_out);

// Sets rollover_amount of one category of the month. Error: "Failed to set
// rollover amount: {}".
Status set_budget_category_rollover(std::string_view month, std::string_view category,
                                    double rollover_amount);

// Every month key in text order. A damaged database file throws StoreError.
std::vector<std::string> list_budget_months();

}  // namespace kiru::store
