// Bank fees: overdraft, ATM, wire, foreign-transaction, late and maintenance fees
// among the transactions. A pure function without state; safe from any thread.
#pragma once
#include <initializer_list>
#include <span>

#include "common/json.h"

namespace kiru::analytics {

struct RecordFields;

// {"fees": one item per posted fee ("amount" the money text of its size, "date",
// "description", "fee_type"), newest first, fees of one date in input order;
// "summary": {"count", "total_amount"}}. Never fails.
json::Value detect_bank_fees(std::span<const json::Value> transactions);
// The same over records' fields.
json::Value detect_bank_fees(std::span<const RecordFields> transactions);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_bank_fees(std::initializer_list<json::Value> transactions) {
  return detect_bank_fees(std::span<const json::Value>(transactions.begin(), transactions.size()));
}

}  // namespace kiru::analytics
