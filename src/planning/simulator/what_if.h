// What-if scenarios: one change to the money history (cancel a merchant, cut a
// category, add an expense, invest instead, reduce spending, change income,
// switch to annual billing), projected forward with two balance forecasts or
// replayed backward day by day, with the difference, its monthly and yearly rate
// and one summing-up sentence. Pure computation; reads only the clock and the
// merchant profiles through the lookup given.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/income_streams.h"
#include "analytics/flow.h"
#include "common/json.h"
#include "common/result.h"
#include "planning/simulator/forecast.h"

namespace kiru::planning {

enum class ScenarioType {
  CancelSubscription,
  CancelCategory,
  AddExpense,
  InvestInstead,
  ReduceSpending,
  IncomeChange,
  SwitchToAnnual,
};
enum class WhatIfDirection { Backward, Forward };

struct WhatIfScenario {
  WhatIfDirection direction = WhatIfDirection::Forward;
  ScenarioType scenario_type = ScenarioType::CancelSubscription;
  std::optional<std::string> merchant;
  std::optional<std::string> category;
  std::optional<double> amount;
  std::optional<std::string> frequency;
  std::optional<std::string> start_date;
  std::optional<uint32_t> horizon_days;
  std::optional<double> investment_return_pct;
};

struct ReplayEntry {
  std::string merchant;
  double amount = 0.0;  // the effect on the balance, unrounded
  std::string category;
  bool included = true;
};

struct ReplayPoint {
  std::string date;
  double balance = 0.0;
  std::vector<ReplayEntry> transactions;
};

struct SuggestedCut {
  std::string category;
  double current_monthly = 0.0;
  double suggested_monthly = 0.0;
  double cut_amount = 0.0;
  double cut_pct = 0.0;
};

struct WhatIfResult {
  WhatIfScenario scenario;
  WhatIfDirection direction = WhatIfDirection::Forward;
  std::vector<ReplayPoint> actual_timeline;
  std::vector<ReplayPoint> alternate_timeline;
  std::vector<ForecastPoint> baseline_forecast;
  std::vector<ForecastPoint> modified_forecast;
  double total_actual_spent = 0.0;
  double total_alternate_spent = 0.0;
  double difference = 0.0;
  std::optional<double> investment_value;
  double annualized_impact = 0.0;
  double monthly_impact = 0.0;
  uint32_t months_in_window = 0;
  std::optional<std::string> goes_negative;
  std::vector<SuggestedCut> suggested_cuts;
  std::string insight;
};

// The scenario of a JSON object (null = absent, unknown keys ignored) or of an
// array of the nine values in field order. Error: "Invalid scenario: {}".
Result<WhatIfScenario> read_what_if_scenario(const json::Value& value);

json::Value to_json(const WhatIfScenario& scenario);
json::Value to_json(const WhatIfResult& result);

// "Cancelling", "Reducing spending by 30% on", ...
std::string scenario_label(const WhatIfScenario& scenario);
// The summing-up sentence of `direction` for `difference`.
std::string what_if_insight(WhatIfDirection direction, std::string_view label, std::string_view name,
                            double difference, double monthly_impact, uint32_t months_in_window);

// Forward: two forecasts, on the history as it is and as the scenario changes it.
// Backward: replay_what_if_backward. Errors: a forward kind missing its merchant
// or category, and the replay's.
Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens);
Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens,
                                 const analysis::MerchantProfileLookup& lookup);
// The models of `transactions`, for the forecast of the history as it is: a
// caller that keeps them hands them over instead of building them again. Called
// once, on another thread.
using BaseModels = std::function<std::shared_ptr<const ForecastModels>()>;
Result<WhatIfResult> run_what_if(std::span<const json::Value> transactions, std::span<const SignedBalance> balances,
                                 const WhatIfScenario& scenario, const analytics::IncomeTokens& income_tokens,
                                 const analysis::MerchantProfileLookup& lookup, const BaseModels& base_models);

// The forward run over typed records (those of cached rows, every member a text
// there): what run_what_if gives for the JSON records of the same rows.
// `known` (may be null): the recurring detector's facts of the records'
// descriptions, worked out before.
Result<WhatIfResult> run_forward_what_if(std::span<const analytics::RecordFields> transactions,
                                         std::span<const SignedBalance> balances, const WhatIfScenario& scenario,
                                         const analytics::IncomeTokens& income_tokens,
                                         const analysis::MerchantProfileLookup& lookup, const BaseModels& base_models,
                                         const analytics::RecurringDescriptions* known = nullptr);

// Every day from the start date to today as it happened and under the scenario.
// Error: "Backward replay start_date must be in the past".
Result<WhatIfResult> replay_what_if_backward(std::span<const json::Value> transactions,
                                             std::span<const SignedBalance> balances, const WhatIfScenario& scenario);

// Cuts of the categories' cancellable recurring spending (each item of `baseline`
// counted once, as its monthly amount) that cover the monthly shortfall of the
// lowest day of `changed`: categories above 5 only, at most 50 % each, the 5
// largest.
std::vector<SuggestedCut> suggest_category_cuts(std::span<const ForecastPoint> baseline,
                                                std::span<const ForecastPoint> changed);

// ceil(days / 30), at most 4294967295.
uint32_t months_for_days(uint64_t days);

// The worth after `months` equal monthly deposits of `monthly` at a yearly return
// of `return_pct` percent (10 when absent); `monthly` × `months` at a return <= 0.
double invested_value(double monthly, uint32_t months, std::optional<double> return_pct);

}  // namespace kiru::planning
