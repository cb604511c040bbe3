/*
 * Backs the simulator commands: each turns its arguments into a load of the shared inputs, runs
 * one computation on them and returns its JSON, passing errors on as they come. The two forecast
 * commands and the purchase decision load prebuilt models, while the what-if loads only rows and
 * builds the base models on demand. Savings scenarios are delegated whole.
 */
#include <algorithm>

#include "analysis/kept_descriptions.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "planning/commands.h"
#include "planning/simulator/forecast.h"
#include "planning/simulator/purchase_decision.h"
#include "planning/savings/savings_scenarios.h"
#include "planning/simulator/simulator_inputs.h"
#include "planning/simulator/what_if.h"

namespace kiru::planning {

Result<json::Value> simulator_forecast(const std::optional<uint32_t>& horizon_days,
                                       const std::optional<std::vector<std::string>>& account_ids) {
  // An absent horizon means 90 days; others are forced into 1 to 365, so 0 becomes 1 and 1000
  // becomes 365 instead of failing.
  const uint32_t horizon = std::clamp<uint32_t>(horizon_days.value_or(90), 1, 365);
  auto in = load_simulator_inputs(account_ids, SimulatorBasis::models);
  if (!in) return fail(in.error());
  ForecastResult result = project_forecast(*in->models, in->balances, {}, horizon, {});
  if (result.timeline.empty()) {
    return fail("Forecast produced no results — insufficient transaction history.");
  }
  return to_json(result);
}

Result<json::Value> simulator_forecast_at(const std::string& date) {
  auto day = time::parse_ymd(date);
  if (!day) return failf("Invalid date: {}", ymd_parse_failure(date).value_or(""));
  // Whole calendar days from today: today gives 0 and is refused, tomorrow gives 1. The count then
  // serves as the horizon, so the wanted day is the last point of the timeline.
  const int64_t ahead = time::days_from_civil(*day) - time::days_from_civil(time::today());
  if (ahead < 1) return fail("Date must be in the future");
  auto in = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  if (!in) return fail(in.error());
  // The engine stops at 365 days; a later date gets that last day, with its date.
  const auto horizon = static_cast<uint32_t>(std::min<int64_t>(ahead, 365));
  ForecastResult result = project_forecast(*in->models, in->balances, {}, horizon, {});
  if (result.timeline.empty()) return fail("Could not generate forecast");
  const ForecastPoint& last = result.timeline.back();
  json::Value events = json::Value::array();
  for (const auto& e : last.recurring_events) events.push_back(to_json(e));
  // Rendered whole first, so the balance and bounds picked out below are written exactly as in a
  // full forecast.
  json::Value out = to_json(last);
  return json::Value{{"date", last.date},
                     {"predicted_balance", out["predicted_balance"]},
                     {"upper_bound", out["upper_bound"]},
                     {"lower_bound", out["lower_bound"]},
                     {"events", std::move(events)},
                     {"confidence", result.model_metadata.confidence_level}};
}

Result<json::Value> simulator_decide(double amount, const std::optional<std::string>& date,
                                     const std::optional<std::string>& description,
                                     const std::optional<std::string>& recurring) {
  auto in = load_simulator_inputs(std::nullopt, SimulatorBasis::models);
  if (!in) return fail(in.error());
  // The date is checked inside this call, after the inputs are loaded, so a loading error is
  // reported ahead of a bad date.
  auto decision = decide_purchase(*in->models, in->balances, PurchaseRequest{amount, date, description, recurring});
  if (!decision) return fail(decision.error());
  return to_json(*decision);
}

Result<json::Value> simulator_what_if(const json::Value& scenario) {
  // Parsed before anything is loaded, so a malformed scenario costs no balance request.
  auto parsed = read_what_if_scenario(scenario);
  if (!parsed) return fail(parsed.error());
  auto in = load_simulator_inputs(std::nullopt, SimulatorBasis::rows);
  if (!in) return fail(in.error());
  // Passed as a callable, so the models are fetched or built only if the run asks for them. It
  // refers to `in` and must not outlive this function.
  const auto base_models = [&] { return simulator_models(*in); };
  // Forward, the records are read typed; the backward replay reads JSON records.
  const auto known =
      parsed->direction == WhatIfDirection::Forward ? analysis::kept_recurring_descriptions(in->rows) : nullptr;
  // The forward records are views into `in->rows` and `in->key.accounts`, and `known` is passed as
  // a raw pointer; all three owners stay alive in this function until the run ends. Going
  // backward, `known` is null and unused.
  auto result = parsed->direction == WhatIfDirection::Forward
                    ? run_forward_what_if(cached_transactions_to_fields(*in->rows, in->key.accounts), in->balances,
                                          *parsed, in->income_tokens, merchants::lookup_merchant, base_models,
                                          known.get())
                    : run_what_if(cached_transactions_to_json(*in->rows, in->key.accounts), in->balances, *parsed,
                                  in->income_tokens, merchants::lookup_merchant, base_models);
  if (!result) return fail(result.error());
  return to_json(*result);
}

Result<json::Value> simulator_scenarios() { return suggest_savings_scenarios(); }

}  // namespace kiru::planning
