// The balance forecast over 100,000 analysis transactions of two years up to
// yesterday: biweekly salary, monthly bills and subscriptions, and daily card
// spending at a few hundred merchants on checking and credit. Merchants are
// looked up in the store the program builds from its built-in seed (in a scratch
// HOME, loaded and warmed before timing). The whole forecast is timed for 365
// days, then each model builder, the history span and the day loop on prepared
// models; one more run reports the forecast's peak resident memory above what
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
#include "planning/forecast.h"
#include "scratch_home.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;
namespace planning = kiru::planning;

constexpr int TRANSACTIONS = 100'000;
constexpr int DAYS = 730;

Value forecast_tx(int id, int64_t day, double amount, const std::string& description, const char* category,
                  const char* tx_type, bool credit) {
  return {{"account_id", credit ? "acc_card" : "acc_chk"},
          {"account_last_four", credit ? "9876" : "1234"},
          {"account_name", credit ? "Card" : "Checking"},
          {"account_type", credit ? "credit" : "checking"},
          {"amount", fmt::format("{:.2f}", amount)},
          {"category", category},
          {"counterparty_name", ""},
          {"date", kiru::time::format_ymd(kiru::time::civil_from_days(day))},
          {"description", description},
          {"id", fmt::format("tx{}", id)},
          {"institution", "Bank"},
          {"status", "posted"},
          {"tx_type", tx_type}};
}

const std::vector<Value>& history() {
  static const std::vector<Value> txs = [] {
    struct Bill {
      const char* description;
      const char* category;
      double amount;
      int day_of_month;
    };
    const Bill bills[] = {
        {"OAKWOOD APARTMENTS RENT", "Housing", 1850.00, 1},   {"NETFLIX.COM", "Entertainment", 15.49, 5},
        {"SPOTIFY USA", "Entertainment", 10.99, 8},           {"VERIZON WIRELESS", "Utilities & Phone", 85.00, 12},
        {"CITY WATER UTILITY", "Utilities & Phone", 42.10, 15}, {"GEICO AUTO INSURANCE", "Insurance", 128.00, 18},
        {"PLANET FITNESS", "Health & Wellness", 24.99, 20},  {"COMCAST XFINITY", "Utilities & Phone", 79.99, 22},
    };
    const char* const shops[] = {"SQ *BLUE BOTTLE COFFEE", "WALMART STORE", "UBER TRIP HELP.UBER.COM",
                                 "SHELL OIL",              "CHIPOTLE",      "TARGET",
                                 "WHOLE FOODS MARKET",     "AMAZON MKTPLACE PMTS"};
    const char* const shop_categories[] = {"Food & Dining", "Shopping",      "Transportation", "Transportation",
                                           "Food & Dining", "Shopping",      "Groceries",      "Shopping"};
    const int64_t first = kiru::time::days_from_civil(kiru::time::today()) - DAYS;
    std::vector<Value> out;
    out.reserve(TRANSACTIONS);
    int id = 0;
    for (int64_t d = 0; d < DAYS; d += 14) {
      out.push_back(forecast_tx(id++, first + d, 3200.00, "ACME CORP DES:PAYROLL ID:991", "Income", "deposit", false));
    }
    for (int64_t d = 0; d < DAYS; ++d) {
      const auto ymd = kiru::time::civil_from_days(first + d);
      for (const auto& b : bills) {
        if (static_cast<int>(static_cast<unsigned>(ymd.day())) != b.day_of_month) continue;
        out.push_back(forecast_tx(id++, first + d, -b.amount, b.description, b.category, "card_payment", false));
      }
    }
    kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
    while (out.size() < TRANSACTIONS) {
      const uint64_t r = random.next();
      const unsigned kind = static_cast<unsigned>(r % 8);
      const int64_t day = first + static_cast<int64_t>((r >> 8) % DAYS);
      const bool credit = (r >> 20) % 3 == 0;
      const double size = static_cast<double>((r >> 24) % 9000) / 100.0 + 1.0;
      const std::string description = fmt::format("{} {}", shops[kind], (r >> 40) % 300);
      out.push_back(forecast_tx(id++, day, credit ? size : -size, description, shop_categories[kind],
                                "card_payment", credit));
    }
    return out;
  }();
  return txs;
}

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
