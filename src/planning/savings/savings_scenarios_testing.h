// For tests only: what savings_scenarios.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "planning/savings/savings_scenarios.h"

namespace kiru::planning {

// The transactions dated from 30 days before today up to today, in list order.
std::vector<json::Value> transactions_of_last_30_days(std::span<const json::Value> transactions);

}  // namespace kiru::planning
