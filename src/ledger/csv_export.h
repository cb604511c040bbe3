// The CSV export: the store's transactions text, or one of four texts built
// here (bill events, monthly sums, budgets against spending, net worth). Reads
// only; each store read takes the lock on its own. Thread-safe.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

// A text holding a comma, a double quote or a line feed between double quotes
// with inner quotes doubled; any other text unchanged.
std::string csv_escape_field(std::string_view field);

// {"ok": true, "csv_data", "row_count"} for the scope's `export_type` (a text
// taken unchanged, else "transactions"). Errors: "Unknown export_type: {}", or
// the store's text when a read fails.
Result<json::Value> build_csv_export(const json::Value& scope);

}  // namespace kiru::ledger
