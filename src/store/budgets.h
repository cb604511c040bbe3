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
// gives all defaults. All in one transaction: on any error nothing is written
// ("Failed to upsert budget category: {}", or "Failed to upsert budget month:
// {}" when the month, the transaction's start or its commit fails).
Status save_budget_month(std::string_view month, double income_planned, double expense_planned,
                         const std::vector<json::Value>& categories);

// {"categories": [BudgetCategory… by category], "month_info": BudgetMonth}, or
// nothing when the month has no readable row. A category query that cannot run
// is logged and gives an empty list.
std::optional<json::Value> get_budget_month(std::string_view month);

// One category's figures as a close records them.
struct BudgetCategoryClose {
  std::string category;
  double spent = 0;
  double rollover_amount = 0;
};

// Records a close in one transaction: each listed category's spent and
// rollover_amount, the close mark and stamp (as close_budget_month), the month's
// rollover_out = `total` and, when `target_month` is not empty, that month's
// rollover_in = `total`; the other rollover column of each month keeps its value.
// Months and categories without a row change nothing. On any error nothing is
// written: "Failed to begin transaction: {}", "Failed to set rollover amount: {}",
// "Failed to close budget month: {}", "Failed to set month rollover: {}" or
// "Failed to commit budget month close: {}".
Status record_budget_month_close(std::string_view month,
                                 const std::vector<BudgetCategoryClose>& categories, double total,
                                 std::string_view target_month);

// One category's carry as a rollover records it.
struct BudgetCategoryCarry {
  std::string category;
  double rollover_amount = 0;
};

// Records a rollover in one transaction: each carry as rollover_amount of the
// category of that name in `from_month` and then in `to_month`, `from_month`'s
// rollover_out = `total` and `to_month`'s rollover_in = `total`; the other
// rollover column of each month keeps its value. Months and categories without a
// row change nothing. On any error nothing is written: "Failed to begin
// transaction: {}", "Failed to set rollover amount: {}", "Failed to set month
// rollover: {}" or "Failed to commit budget rollover: {}".
Status record_budget_rollover(std::string_view from_month, std::string_view to_month,
                              const std::vector<BudgetCategoryCarry>& carries, double total);

// Every month key in text order. A damaged database file throws StoreError.
std::vector<std::string> list_budget_months();

}  // namespace kiru::store
