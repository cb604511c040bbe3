// The cached-transaction loader and the local passes of categorise-pending (no
// model configured: merchant pass, rules, payee cache) over 50,000 stored
// transactions, a tenth of them pending twins. Runs against a scratch HOME.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "merchants/merchant_store.h"
#include "store/cached_transactions.h"
#include "categorize/commands.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace {

using kiru::store::CachedTransaction;

constexpr int ROWS = 50'000;
// Seed merchants, so part of the list is decided by the merchant pass.
constexpr const char* KNOWN[] = {"NETFLIX.COM", "SPOTIFY USA", "AMAZON MKTPLACE", "UBER TRIP",
                                 "STARBUCKS STORE"};

// Runs before the timing loop of both benchmarks. Each field derives from the row index alone, so
// every fill writes the same rows.
void fill_store() {
  kiru::bench::fresh_store();
  std::vector<CachedTransaction> rows;
  rows.reserve(ROWS);
  for (int i = 0; i < ROWS; ++i) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 7);
    t.amount = fmt::format("-{}.{:02}", i % 500, i % 100);
    // Years run 2020 to 2024 and days stop at 28, so each date exists in its month: row 59 gets
    // 2024-12-04.
    t.date = fmt::format("20{:02}-{:02}-{:02}", 20 + i % 5, 1 + i % 12, 1 + i % 28);
    // Every fourth row takes a known name, and since 4 and 5 share no factor all five occur: rows
    // 0, 4, 8, 12, 16 pick entries 0, 4, 3, 2, 1. The rest repeat 900 payees, with the index
    // keeping each description distinct.
    t.description = i % 4 == 0 ? std::string(KNOWN[i % 5])
                               : fmt::format("CARD PURCHASE QXV{} #{}", i % 900, i);
    t.counterparty = i % 4 == 0 ? "" : fmt::format("Qxv Payee {}", i % 900);
    t.tx_type = "card_payment";
    // Pending rows have odd indexes, so none of them carries a known merchant name.
    t.status = i % 10 == 9 ? "pending" : "posted";
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  std::vector<kiru::json::Value> accounts;
  // Must cover the same seven ids that `i % 7` gives the rows.
  for (int a = 0; a < 7; ++a) accounts.push_back({{"id", fmt::format("acc_{}", a)}, {"type", "depository"}});
  kiru::store::save_cached_accounts(accounts);
}

void report(benchmark::State& state) {
  state.counters["tx_per_s"] = benchmark::Counter(static_cast<double>(ROWS) * state.iterations(),
                                                  benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports KiB. The peak covers the whole process, so it includes the fill and any
  // benchmark run earlier.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_EnsureCached(benchmark::State& state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::store::ensure_cached());
  report(state);
}
BENCHMARK(BM_EnsureCached)->Unit(benchmark::kMillisecond);

void BM_CategorizePendingLocal(benchmark::State& state) {
  fill_store();
  kiru::merchants::load_merchant_store();
  for (auto _ : state) {
    // Resets stored results off the clock, so an iteration doesn't start from what the previous
    // one saved.
    state.PauseTiming();
    (void)kiru::store::clear_auto_tx_intelligence();
    state.ResumeTiming();
    benchmark::DoNotOptimize(kiru::categorize::categorize_pending());
  }
  report(state);
}
BENCHMARK(BM_CategorizePendingLocal)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "categorize_pending"); }
