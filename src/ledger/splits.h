// Split lines of one stored transaction: replacing them with a checked set whose
// amounts add up to the parent's amount, and clearing them. Both record a ledger
// entry after a successful change. Thread-safe; the bodies keep no state.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

// Largest gap between the lines' sum and the parent's amount that still counts as equal.
inline constexpr double SPLIT_TOLERANCE = 0.01;

// Replaces every line of the stored transaction `tx_id` with the elements of the
// array `split_lines_json` (`amount` a JSON number, required; `category`,
// `subcategory`, `memo` texts, "" otherwise), numbered from 1, amounts stored as
// sent. {"ok": true, "split_count", "tx_id"}. Errors in the order checked:
// "Transaction not found: {id}", "Invalid parent amount: {text}", "split_lines
// must be an array", "Missing amount on split line {zero-based index}", "Split
// total ({sum:.2}) does not match parent amount ({parent:.2})", then the store's
// texts; the old lines stay on any error.
Result<json::Value> set_transaction_splits(const std::string& tx_id,
                                           const json::Value& split_lines_json);

// Removes every line of `tx_id` (none is no error). {"ok": true, "tx_id"}.
// Error: "Failed to clear splits: {}".
Result<json::Value> clear_transaction_splits(const std::string& tx_id);

}  // namespace kiru::ledger
