// Bank fees: overdraft, ATM, wire, foreign-transaction, late and maintenance fees
// among the transactions. A pure function without state; safe from any thread.
#pragma once
#include <span>

#include "common/json.h"

namespace kiru::analytics {

// {"fees": one item per posted fee ("amount" the money text of its size, "date",
// "description", "fee_type"), newest first, fees of one date in input order;
// "summary": {"count", "total_amount"}}. Never fails.
json::Value detect_bank_fees(std::span<const json::Value> transactions);

}  // namespace kiru::analytics
