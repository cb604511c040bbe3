// Whether a planned purchase is affordable: the 90-day forecast without and with
// it, the verdict on the lowest day with it, the runway, a better date and the
// advice text. Pure computation on the inputs given; reads only the clock.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "analytics/flow.h"
#include "common/json.h"
#include "common/result.h"
#include "planning/simulator/forecast.h"

namespace kiru::planning {

struct PurchaseRequest {
  double amount = 0.0;
  std::optional<std::string> date;  // "%Y-%m-%d"; today when absent
  std::optional<std::string> description;
  std::optional<std::string> recurring;  // a cadence label; one-off when absent
};

struct VerdictComfortable {};
struct VerdictTight {
  std::vector<std::string> tight_dates;
};
struct VerdictRisky {
  double lowest_balance = 0.0;
  std::string lowest_date;
};
struct VerdictCantAfford {
  std::string negative_date;
  double shortfall = 0.0;
};
using DecisionVerdict = std::variant<VerdictComfortable, VerdictTight, VerdictRisky, VerdictCantAfford>;

struct PurchaseDecision {
  DecisionVerdict verdict;
  double current_balance = 0.0;
  double balance_after_purchase = 0.0;
  PressurePoint lowest_balance_before;
  PressurePoint lowest_balance_after;
  uint32_t days_of_runway_before = 0;
  uint32_t days_of_runway_after = 0;
  std::vector<ForecastPoint> forecast_without;
  std::vector<ForecastPoint> forecast_with;
  std::string suggestion;
  std::optional<std::string> better_date;
  std::optional<double> better_date_balance;
};

// "Comfortable", or {"Tight": {...}} / {"Risky": {...}} / {"CantAfford": {...}}.
json::Value to_json(const DecisionVerdict& verdict);
json::Value to_json(const PurchaseDecision& decision);

// A one-off outflow / one repeating at `frequency`. Error: "Invalid date '{}': {}".
Result<DatedFlow> new_dated_flow(std::string_view date, double amount, std::string label);
Result<DatedFlow> new_dated_flow_with_frequency(std::string_view date, double amount, std::string label,
                                                std::string frequency);

// The first day with the smallest predicted balance, with all its events and a
// severity by balance ("critical" < 0, "danger" < 100, "warning" < 500, else "ok").
PressurePoint lowest_point_summary(std::span<const ForecastPoint> timeline);
// The dates whose predicted balance is below 500, in timeline order.
std::vector<std::string> collect_tight_dates(std::span<const ForecastPoint> timeline);

// The first day of `without` on which `amount` leaves at least 500, preferring one
// with income on it or on one of the two days before it; nullptr when none.
const ForecastPoint* better_purchase_date(std::span<const ForecastPoint> without, double amount);

// The decision over `transactions` from `balances`. Error: the date's, before any
// forecast runs. A purchase dated today or earlier is also charged on the first
// forecast day (tomorrow) unless its own cadence already falls there.
Result<PurchaseDecision> decide_purchase(std::span<const json::Value> transactions,
                                         std::span<const SignedBalance> balances, const PurchaseRequest& request,
                                         const analytics::IncomeTokens& income_tokens);
Result<PurchaseDecision> decide_purchase(std::span<const json::Value> transactions,
                                         std::span<const SignedBalance> balances, const PurchaseRequest& request,
                                         const analytics::IncomeTokens& income_tokens,
                                         const analysis::MerchantProfileLookup& lookup);
// The same on the models of those transactions, built beforehand.
Result<PurchaseDecision> decide_purchase(const ForecastModels& models, std::span<const SignedBalance> balances,
                                         const PurchaseRequest& request);

}  // namespace kiru::planning
