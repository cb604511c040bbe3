// Drip spending: small, frequent card purchases at one merchant that add up over a
// year. A pure function without state; safe from any thread.
#pragma once
#include <span>

#include "common/json.h"

namespace kiru::analytics {

// {"drip_charges": one item per merchant ("annual_total", "avg_amount",
// "frequency_per_month", "merchant", "monthly_total", "occurrences"), largest annual
// total first; "summary": {"total_annual", "total_monthly"}}. A merchant counts with
// at least 5 posted purchases of at most $50.00 each, averaging at most $30.00, over
// at least 30 days, at least 3.0 a month. Never fails.
json::Value detect_drip_spending(std::span<const json::Value> transactions);

}  // namespace kiru::analytics
