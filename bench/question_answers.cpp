// The question engine's answer handlers over 100,000 cached transactions of two
// years on 8 accounts, newest first, with the clock fixed at the end of the span.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/time.h"
#include "common/time_testing.h"
#include "questions/account_answers.h"
#include "questions/category_answers.h"
#include "questions/period_answers.h"
#include "questions/trend_answers.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using Transactions = std::vector<kiru::store::CachedTransaction>;

// Builds the rows on the first call and hands out the same list afterwards. That first call also
// sets the time zone and the fixed clock, so a benchmark has to call it before any handler that
// asks for today's date.
const Transactions& cached() {
  static const Transactions txs = [] {
    ::setenv("TZ", "UTC", 1);
    // The clock is fixed before today() is read below. With TZ at UTC, noon UTC falls on
    // 2026-03-15 as the local day too, whatever zone the machine is in.
    kiru::time::set_fixed_now(*kiru::time::parse_rfc3339("2026-03-15T12:00:00Z"));
    const char* const categories[] = {"Food & Dining", "Groceries",     "Shopping",      "Transportation",
                                      "Entertainment", "Housing",       "Utilities",     "Travel",
                                      "Health",        "Transfers & Fees", "Uncategorized", "Income"};
    const char* const shapes[] = {"SQ *BLUE BOTTLE COFFEE {}", "AMZN Mktp US*{} SEATTLE WA", "NETFLX.COM 866-579-7172 CA",
                                  "WALMART STORE #{} AUSTIN TX", "UBER *TRIP HELP.UBER.COM {}",
                                  "ACME CORP DES:PAYROLL ID:{}", "POS DEBIT SHELL OIL {} HOUSTON",
                                  "CHECKCARD 0412 WHOLEFDS MKT {}"};
    const int64_t last_day = kiru::time::days_from_civil(kiru::time::today());
    constexpr int kCount = 100000;
    constexpr int kDays = 730;
    Transactions out;
    out.reserve(kCount);
    // A constant seed gives the same rows in every run, so times can be compared between runs.
    kiru::bench::XorShift random(0x51ED270B27D3C0A5ull);
    for (int i = 0; i < kCount; ++i) {
      // One draw feeds all the random fields of a row, each from a different shift of r. A new
      // field needs a shift of its own, or it will follow an existing one.
      const uint64_t r = random.next();
      kiru::store::CachedTransaction tx;
      tx.id = fmt::format("tx{}", i);
      tx.account_id = fmt::format("acct_{:08}", r % 8);
      // Integer division spreads the rows over the days: i = 0 to 136 give 0 days back, i = 137
      // gives 1, and i = 99,999 gives 729, which is 2024-03-16. The list therefore comes out
      // newest first without a sort.
      tx.date = kiru::time::format_ymd(kiru::time::civil_from_days(last_day - static_cast<int64_t>(i) * kDays / kCount));
      // The pattern is chosen at run time, so fmt::runtime is needed to pass it. The pattern
      // without a placeholder ignores the number.
      tx.description = fmt::format(fmt::runtime(shapes[(r >> 8) % 8]), (r >> 16) % 100000);
      tx.category = categories[(r >> 32) % 12];
      const double cents = static_cast<double>((r >> 40) % 50000);
      // One row in eight is money in, at ten times the scale: 12345 becomes "1234.50" there and
      // "-123.45" otherwise. The sign is drawn apart from the category, so an "Income" row can be
      // negative.
      tx.amount = (r >> 60) % 8 == 0 ? fmt::format("{:.2f}", cents / 10) : fmt::format("-{:.2f}", cents / 100);
      tx.status = "posted";
      out.push_back(std::move(tx));
    }
    return out;
  }();
  return txs;
}

void BM_ThisMonthSpending(benchmark::State& state) {
  const auto& txs = cached();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::questions::this_month_spending(txs));
}
BENCHMARK(BM_ThisMonthSpending)->Unit(benchmark::kMillisecond);

void BM_MonthComparison(benchmark::State& state) {
  const auto& txs = cached();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::questions::month_comparison(txs));
}
BENCHMARK(BM_MonthComparison)->Unit(benchmark::kMillisecond);

// Every handler once over the same list.
void BM_AllSeventeenHandlers(benchmark::State& state) {
  namespace q = kiru::questions;
  // Fetched outside the loop, so building the rows is not timed. One iteration is the sum of all
  // the calls below.
  const auto& txs = cached();
  for (auto _ : state) {
    benchmark::DoNotOptimize(q::account_overview(txs));
    benchmark::DoNotOptimize(q::spending_by_account(txs));
    benchmark::DoNotOptimize(q::income_summary(txs));
    benchmark::DoNotOptimize(q::cash_flow(txs));
    benchmark::DoNotOptimize(q::refunds(txs));
    benchmark::DoNotOptimize(q::today_spending(txs));
    benchmark::DoNotOptimize(q::yesterday_spending(txs));
    benchmark::DoNotOptimize(q::period_spending(txs, "last_7_days"));
    benchmark::DoNotOptimize(q::this_month_spending(txs));
    benchmark::DoNotOptimize(q::last_month_spending(txs));
    benchmark::DoNotOptimize(q::daily_average(txs));
    benchmark::DoNotOptimize(q::spending_trend(txs));
    benchmark::DoNotOptimize(q::month_comparison(txs));
    benchmark::DoNotOptimize(q::weekday_vs_weekend(txs));
    // The name has to match an entry of the categories list in cached(); about one row in twelve
    // carries it.
    benchmark::DoNotOptimize(q::category_spending(txs, "Food & Dining", std::nullopt));
    benchmark::DoNotOptimize(q::category_breakdown(txs, false));
    benchmark::DoNotOptimize(q::category_comparison(txs, "Food & Dining"));
  }
}
BENCHMARK(BM_AllSeventeenHandlers)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
