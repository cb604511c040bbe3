// Drip spending: small, frequent card purchases at one merchant that add up over a
// year. A pure function without state; safe from any thread.
#pragma once
#include <initializer_list>
#include <span>

#include "common/json.h"

namespace kiru::analytics {

struct RecordFields;
struct CleanedDescriptions;

// {"drip_charges": one item per merchant ("annual_total", "avg_amount",
// "frequency_per_month", "merchant", "monthly_total", "occurrences"), largest annual
// total first; "summary": {"total_annual", "total_monthly"}}. A merchant counts with
// at least 5 posted purchases of at most $50.00 each, averaging at most $30.00, over
// at least 30 days, at least 3.0 a month. Never fails.
json::Value detect_drip_spending(std::span<const json::Value> transactions);
// The same over records' fields.
json::Value detect_drip_spending(std::span<const RecordFields> transactions);
// The same with the cleaned names of the records' descriptions worked out before
// (`cleaned` made from them, in record order).
json::Value detect_drip_spending(std::span<const RecordFields> transactions, const CleanedDescriptions& cleaned);
// So that a braced list, {} included, picks the JSON form.
inline json::Value detect_drip_spending(std::initializer_list<json::Value> transactions) {
  return detect_drip_spending(std::span<const json::Value>(transactions.begin(), transactions.size()));
}

}  // namespace kiru::analytics
