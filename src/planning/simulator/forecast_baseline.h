// The everyday-spending model of the balance forecast: expected spending per day,
// its spread, its trend and multipliers by weekday and calendar month, learned
// from the last 180 days of spending with single extraordinary days damped. A
// pure function of its argument and today's local date; safe from any thread.
#pragma once
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analytics/flow.h"
#include "analytics/record_fields.h"
#include "common/json.h"
#include "common/json_records.h"

namespace kiru::planning {

struct SpendingBaseline {
  double daily_rate = 0.0;     // currency units per day
  double daily_std_dev = 0.0;  // spread of the capped day totals around daily_rate
  std::array<double, 7> weekday_factors = {1, 1, 1, 1, 1, 1, 1};                  // Monday first
  std::array<double, 12> month_factors = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};  // January first
  double daily_trend = 0.0;  // change of daily spending per day

  bool operator==(const SpendingBaseline&) const = default;
};

// What the baseline, the history span and the income test read of one
// transaction, taken from it once. The views borrow from the transaction.
struct ForecastFacts {
  std::optional<std::string_view> date;  // none when the member is missing or not text
  std::string_view status;
  std::string_view category;
  analytics::FlowFields flow;
};

// The facts of each analysis transaction object, in list order: texts missing or
// not text read as empty, the amount as analytics::tx_amount reads it.
std::vector<ForecastFacts> forecast_facts(json::RecordList transactions);
// The same of typed records, whose date is always a text.
std::vector<ForecastFacts> forecast_facts(std::span<const analytics::RecordFields> transactions);

// The baseline of `transactions` (analysis transaction objects): spending
// outflows that are not pending, dated from 180 days before today on, outside
// the income, transfer, investment, loan and tax categories. Never fails; with
// nothing selected the neutral baseline (zeros, every factor 1.0).
SpendingBaseline compute_spending_baseline(json::RecordList transactions);
SpendingBaseline compute_spending_baseline(std::span<const ForecastFacts> transactions);

}  // namespace kiru::planning
