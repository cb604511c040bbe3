// For tests only: what budgets.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/budgets.h"

namespace kiru::store {

// Sets closed and stamps closed_at with the database's current UTC time (again
// on a closed month). An unknown month is no error. Error: "Failed to close
// budget month: {}".
Status close_budget_month(std::string_view month);

// Sets rollover_amount of one category of the month. Error: "Failed to set
// rollover amount: {}".
Status set_budget_category_rollover(std::string_view month, std::string_view category,
                                    double rollover_amount);

// Sets both rollovers of the month, in one transaction. Errors: "Failed to begin
// transaction: {}", "Failed to set month rollover: {}".
Status set_budget_month_rollover(std::string_view month, double rollover_in, double rollover_out);

}  // namespace kiru::store
