// The budget month view and the month close over a store of 100,000 transactions
// spread over two years (2023-2024), each with its intelligence row, three
// accounts (one a credit card) and 24 budget months of 20 categories each. The
// view sums an open month's spending from its ~4,200 transactions; the close does
// that and records every carry and both month totals in one transaction.
// Runs against a scratch HOME.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "planning/budgets/month_set_get.h"
#include "planning/budgets/rollover.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/budgets.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

constexpr int ROWS = 100'000;
constexpr int CATEGORIES = 20;
constexpr int DAYS_IN_MONTH = 28;  // every month has these days; enough for spread

std::string category_name(uint64_t n) { return fmt::format("Category {:02}", n % CATEGORIES); }

std::string month_key(int index) { return fmt::format("{}-{:02}", 2023 + index / 12, 1 + index % 12); }

void ensure_filled() {
  static bool filled = false;
  if (filled) return;
  kiru::bench::fresh_store();
  kiru::store::save_cached_accounts({{{"id", "chk"}, {"type", "depository"}},
                                     {{"id", "sav"}, {"type", "depository"}},
                                     {{"id", "cc"}, {"type", "credit"}}});
  const char* const accounts[] = {"chk", "sav", "cc"};
  std::vector<kiru::store::CachedTransaction> rows;
  std::vector<kiru::store::TxIntelligence> intel;
  rows.reserve(ROWS);
  intel.reserve(ROWS);
  kiru::bench::XorShift random(0x2545F4914F6CDD1Dull);
  for (int i = 0; i < ROWS; ++i) {
    const uint64_t r = random.next();
    const int month = static_cast<int>(r % 24);
    const char* account = accounts[(r >> 8) % 3];
    kiru::store::CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = account;
    const bool credit = account == std::string_view("cc");
    t.amount = fmt::format("{}{}.{:02}", credit ? "" : "-", (r >> 16) % 300, (r >> 24) % 100);
    t.date = fmt::format("{}-{:02}", month_key(month), 1 + (r >> 32) % DAYS_IN_MONTH);
    t.description = fmt::format("CARD PURCHASE MERCHANT {}", (r >> 40) % 900);
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = (r >> 48) % 50 == 0 ? "pending" : "posted";
    intel.push_back({t.id.str(), "expense", "", category_name(r >> 52), ""});
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  kiru::store::save_tx_intelligence(intel);
  for (int m = 0; m < 24; ++m) {
    std::vector<kiru::json::Value> categories;
    for (int c = 0; c < CATEGORIES; ++c) {
      categories.push_back({{"id", fmt::format("{}-{}", month_key(m), c)},
                            {"category", category_name(c)},
                            {"budgeted", 500.0},
                            {"rollover_mode", c % 2 == 0 ? "carry_positive" : "carry_full_signed"}});
    }
    (void)kiru::store::save_budget_month(month_key(m), 0, 500.0 * CATEGORIES, categories);
  }
  filled = true;
}

void BM_BudgetMonthGet(benchmark::State& state) {
  ensure_filled();
  for (auto _ : state) {
    auto answer = kiru::planning::budget_month_get("2024-06");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BudgetMonthGet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The store's share of the view: reading the month's rows alone.
void BM_MonthTransactionsRead(benchmark::State& state) {
  ensure_filled();
  size_t rows = 0;
  for (auto _ : state) {
    auto month = kiru::store::get_transactions_dated_between("2024-06-", "2024-06.");
    rows = month.size();
    benchmark::DoNotOptimize(month.data());
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_MonthTransactionsRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each run closes an open month: the close before it is undone outside the timing.
void BM_BudgetMonthCloseWithTarget(benchmark::State& state) {
  ensure_filled();
  const kiru::json::Value mode = {{"target_month", "2024-07"}};
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto guard = kiru::store::lock_cache_db();
      (void)guard.db().exec("UPDATE budget_months SET closed = 0 WHERE month = '2024-06'");
    }
    state.ResumeTiming();
    auto answer = kiru::planning::budget_month_close("2024-06", mode);
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_BudgetMonthCloseWithTarget)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "budgets"); }
