// The simulator's computations over 100,000 analysis transactions of two years,
// balances given in memory: a forward what-if (two 90-day forecasts), a backward
// replay of 180 days, a purchase decision (two 90-day forecasts) and the savings
// suggestions' detectors and report. Merchants are looked up in the store built
// from the program's seed (in a scratch HOME, loaded and warmed before timing).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "analysis/income_streams.h"
#include "analytics/category_spending.h"
#include "analytics/drip_spending.h"
#include "analytics/duplicate_services.h"
#include "analytics/recurring_charges.h"
#include "common/time.h"
#include "forecast_history.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "planning/simulator/forecast.h"
#include "planning/simulator/purchase_decision.h"
#include "planning/savings/savings_scenarios.h"
#include "planning/savings/savings_scenarios_testing.h"
#include "planning/simulator/what_if.h"
#include "scratch_home.h"

namespace {

namespace planning = kiru::planning;
using kiru::bench::history;

// Balances are signed: the card's debt is negative, so the two add up to 5,200.
const std::vector<planning::SignedBalance> SIM_BALANCES = {{"acc_chk", 6400.0}, {"acc_card", -1200.0}};
// One default-constructed value, shared by each call here that takes income tokens.
const kiru::analytics::IncomeTokens SIM_NO_TOKENS;

// Each benchmark calls this before its loop, and the work is done once per process. The merchant
// store is loaded first; the forecast's result is thrown away, as it only runs the path once so
// that first-use costs stay out of the timings.
void ready_simulator() {
  static const bool ready = [] {
    kiru::merchants::load_merchant_store();
    planning::forecast_balance(history(), SIM_BALANCES, {}, 90, {}, SIM_NO_TOKENS);
    return true;
  }();
  (void)ready;
}

// Merchant, category and amount are the same for both what-if benchmarks, so they differ only in
// direction. No number of days is set here: the 90 and 180 in their names rest on the defaults of
// WhatIfScenario, and changing those changes what is measured.
planning::WhatIfScenario sim_scenario(planning::WhatIfDirection direction, planning::ScenarioType type) {
  planning::WhatIfScenario s;
  s.direction = direction;
  s.scenario_type = type;
  s.merchant = "NETFLIX.COM";
  s.category = "Shopping";
  s.amount = 50.0;
  return s;
}

void BM_WhatIfForward90(benchmark::State& state) {
  ready_simulator();
  const auto s = sim_scenario(planning::WhatIfDirection::Forward, planning::ScenarioType::ReduceSpending);
  for (auto _ : state) benchmark::DoNotOptimize(planning::run_what_if(history(), SIM_BALANCES, s, SIM_NO_TOKENS));
}
BENCHMARK(BM_WhatIfForward90)->Unit(benchmark::kMillisecond);

// The same scenario as the forward benchmark, turned to replay the past.
void BM_WhatIfBackward180(benchmark::State& state) {
  ready_simulator();
  const auto s = sim_scenario(planning::WhatIfDirection::Backward, planning::ScenarioType::ReduceSpending);
  for (auto _ : state) benchmark::DoNotOptimize(planning::run_what_if(history(), SIM_BALANCES, s, SIM_NO_TOKENS));
}
BENCHMARK(BM_WhatIfBackward180)->Unit(benchmark::kMillisecond);

void BM_DecidePurchase(benchmark::State& state) {
  ready_simulator();
  // The date is ten days after the real today, so it stays in the future whenever this runs.
  // Adding to a day number carries over month ends: 25 January gives 4 February. It is formatted
  // once, outside the timed loop.
  const planning::PurchaseRequest request{900.0, kiru::time::format_ymd(kiru::time::civil_from_days(
                                                     kiru::time::days_from_civil(kiru::time::today()) + 10)),
                                          std::string("Laptop"), std::nullopt};
  for (auto _ : state) {
    benchmark::DoNotOptimize(planning::decide_purchase(history(), SIM_BALANCES, request, SIM_NO_TOKENS));
  }
}
BENCHMARK(BM_DecidePurchase)->Unit(benchmark::kMillisecond);

// What suggest_savings_scenarios does after reading the store.
void BM_SavingsScenarios(benchmark::State& state) {
  ready_simulator();
  // Made once before the loop, as both detectors below that need it can share it; making it is not
  // timed.
  const auto recurring = kiru::merchants::recurring_profile_lookup();
  for (auto _ : state) {
    // New in each iteration, so no report from the previous round is reused.
    planning::SavingsSources sources;
    sources.recurring_report = kiru::analytics::detect_recurring_charges(history(), recurring);
    sources.drip_report = kiru::analytics::detect_drip_spending(history());
    // Takes a pointer to the recurring report, so that one has to be filled first; swapping the
    // two would hand over an empty report.
    sources.duplicate_report =
        kiru::analytics::detect_duplicate_services(history(), &sources.recurring_report, recurring);
    // Only this report is limited to the last 30 days; the other detectors read the whole history.
    // Picking out those rows is part of the time.
    sources.category_report = kiru::analytics::spending_by_category(planning::transactions_of_last_30_days(history()));
    sources.income_streams = kiru::analysis::detect_income_streams(history(), SIM_NO_TOKENS);
    // Merchants are looked up through the function passed here, in the store that ready_simulator
    // loaded.
    benchmark::DoNotOptimize(planning::assemble_savings_report(sources, kiru::merchants::lookup_merchant));
  }
}
BENCHMARK(BM_SavingsScenarios)->Unit(benchmark::kMillisecond);

}  // namespace

// XDG_DATA_HOME names a data folder independently of HOME, and run_in_scratch_home replaces only
// HOME, so it is cleared before that call.
int main(int argc, char** argv) {
  ::unsetenv("XDG_DATA_HOME");
  return kiru::bench::run_in_scratch_home(argc, argv, "simulator");
}
