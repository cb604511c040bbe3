// For tests only: what what_if.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "planning/simulator/what_if.h"

namespace kiru::planning {

// The history as a forward projection of `scenario` sees it, in input order.
// Errors: "CancelSubscription requires a merchant", "InvestInstead requires a
// merchant", "CancelCategory requires a category".
Result<std::vector<json::Value>> what_if_changed_history(std::span<const json::Value> transactions,
                                                         const WhatIfScenario& scenario);

}  // namespace kiru::planning
