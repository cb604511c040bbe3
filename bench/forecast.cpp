// The balance forecast over 100,000 analysis transactions of two years up to
// yesterday: biweekly salary, monthly bills and subscriptions, and daily card
// spending at a few hundred merchants on checking and credit. Merchants are
// looked up in the store the program builds from its built-in seed (in a scratch
// HOME, loaded and warmed before timing). The whole forecast is timed for 365
// days, then each model builder, the history span, the models from facts at hand
// and the day loop on prepared models; one more run reports the forecast's peak resident memory above what
// the inputs hold.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/income_streams.h"
#include "analytics/recurring_charges.h"
#include "common/time.h"
#include "merchants/merchant_store.h"
#include "merchants/recurring_lookup.h"
#include "planning/simulator/forecast.h"
#include "forecast_history.h"
#include "scratch_home.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;
namespace planning = kiru::planning;

using kiru::bench::history;
using kiru::bench::TRANSACTIONS;

const std::vector<planning::SignedBalance> BALANCES = {{"acc_chk", 6400.0}, {"acc_card", -1200.0}};
const kiru::analytics::IncomeTokens NO_TOKENS;

// The store loaded and its match cache warm, as in a program that has run a forecast.
void ready_store() {
  static const bool ready = [] {
    kiru::merchants::load_merchant_store();
    planning::forecast_balance(history(), BALANCES, {}, 365, {}, NO_TOKENS);
    return true;
  }();
  (void)ready;
}

void per_transaction(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * TRANSACTIONS);
}

void BM_ForecastBalance365(benchmark::State& state) {
  ready_store();
  for (auto _ : state) {
    auto r = planning::forecast_balance(history(), BALANCES, {}, 365, {}, NO_TOKENS);
    benchmark::DoNotOptimize(r);
  }
  per_transaction(state);
}
BENCHMARK(BM_ForecastBalance365)->Unit(benchmark::kMillisecond);

void BM_SpendingBaseline(benchmark::State& state) {
  ready_store();
  for (auto _ : state) benchmark::DoNotOptimize(planning::compute_spending_baseline(history()));
  per_transaction(state);
}
BENCHMARK(BM_SpendingBaseline)->Unit(benchmark::kMillisecond);

void BM_IncomeStreams(benchmark::State& state) {
  ready_store();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::analysis::detect_income_streams(history(), NO_TOKENS));
  per_transaction(state);
}
BENCHMARK(BM_IncomeStreams)->Unit(benchmark::kMillisecond);

// The recurring-charge report and its reading into rows, as the forecast does.
void BM_RecurringChargeRows(benchmark::State& state) {
  ready_store();
  const auto lookup = kiru::merchants::recurring_profile_lookup();
  for (auto _ : state) {
    const Value report = kiru::analytics::detect_recurring_charges(history(), lookup);
    benchmark::DoNotOptimize(planning::parse_recurring_charges(report["recurring_charges"], kiru::merchants::lookup_merchant));
  }
  per_transaction(state);
}
BENCHMARK(BM_RecurringChargeRows)->Unit(benchmark::kMillisecond);

void BM_HistorySpan(benchmark::State& state) {
  ready_store();
  for (auto _ : state) benchmark::DoNotOptimize(planning::history_span_days(history()));
  per_transaction(state);
}
BENCHMARK(BM_HistorySpan)->Unit(benchmark::kMillisecond);

// The three models as the simulator builds them from stored rows: the facts the
// baseline, the span and the income test read are at hand (here taken from the
// records beforehand), only the recurring report reads the records.
void BM_ForecastModelsFromFacts(benchmark::State& state) {
  ready_store();
  const std::vector<planning::ForecastFacts> facts = planning::forecast_facts(history());
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<planning::ForecastFacts> given = facts;
    state.ResumeTiming();
    benchmark::DoNotOptimize(
        planning::build_forecast_models(history(), std::move(given), NO_TOKENS, kiru::merchants::lookup_merchant));
  }
  per_transaction(state);
}
BENCHMARK(BM_ForecastModelsFromFacts)->Unit(benchmark::kMillisecond);

void BM_DayLoop365(benchmark::State& state) {
  ready_store();
  const planning::ForecastModels models =
      planning::build_forecast_models(history(), NO_TOKENS, kiru::merchants::lookup_merchant);
  for (auto _ : state) {
    auto r = planning::project_forecast(models, BALANCES, {}, 365, {});
    benchmark::DoNotOptimize(r);
  }
  state.counters["streams"] = static_cast<double>(models.income_streams.size());
  state.counters["charges"] = static_cast<double>(models.recurring_charges.size());
}
BENCHMARK(BM_DayLoop365)->Unit(benchmark::kMillisecond);

// A "VmRSS" or "VmHWM" line of /proc/self/status, in KiB; -1 when absent.
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Resident memory of one forecast above the inputs: the high-water mark is reset
// (clear_refs 5) after freed memory has gone back to the system.
void BM_ForecastPeakMemory(benchmark::State& state) {
  ready_store();
  double above = -1;
  for (auto _ : state) {
    state.PauseTiming();
    malloc_trim(0);
    const long before = status_kib("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    state.ResumeTiming();
    auto r = planning::forecast_balance(history(), BALANCES, {}, 365, {}, NO_TOKENS);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    above = static_cast<double>(status_kib("VmHWM") - before) / 1024.0;
    state.ResumeTiming();
  }
  state.counters["input_rss_MiB"] = static_cast<double>(status_kib("VmRSS")) / 1024.0;
  state.counters["peak_above_input_MiB"] = above;
}
BENCHMARK(BM_ForecastPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  ::unsetenv("XDG_DATA_HOME");
  return kiru::bench::run_in_scratch_home(argc, argv, "forecast");
}
