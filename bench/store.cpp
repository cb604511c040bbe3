// Store throughput over 100,000 transactions: the upsert, the full read and the
// fingerprint. Runs against a scratch HOME; reports rows per second and the
// process's peak resident memory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_home.h"
#include "store/transactions.h"

namespace {

using kiru::store::CachedTransaction;

constexpr int ROWS = 100'000;

using kiru::bench::fresh_store;

std::vector<CachedTransaction> make_rows(int n) {
  std::vector<CachedTransaction> rows;
  rows.reserve(n);
  for (int i = 0; i < n; ++i) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 7);
    t.amount = fmt::format("-{}.{:02}", i % 500, i % 100);
    t.date = fmt::format("20{:02}-{:02}-{:02}", 20 + i % 5, 1 + i % 12, 1 + i % 28);
    t.description = fmt::format("CARD PURCHASE MERCHANT {} #{}", i % 900, i);
    t.category = "general";
    t.counterparty = fmt::format("Merchant {}", i % 900);
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  return rows;
}

void report(benchmark::State& state, int rows_per_iteration) {
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows_per_iteration) * state.iterations(),
                         benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_UpsertTransactions(benchmark::State& state) {
  const auto rows = make_rows(ROWS);
  for (auto _ : state) {
    state.PauseTiming();
    fresh_store();
    (void)kiru::store::compute_tx_fingerprint();  // open the file outside the timing
    state.ResumeTiming();
    kiru::store::upsert_transactions(rows);
  }
  report(state, ROWS);
}
BENCHMARK(BM_UpsertTransactions)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// The read benchmarks share one filled store.
void ensure_filled() {
  static bool filled = false;
  if (filled) return;
  fresh_store();
  kiru::store::upsert_transactions(make_rows(ROWS));
  filled = true;
}

void BM_GetAllCachedTransactions(benchmark::State& state) {
  ensure_filled();
  for (auto _ : state) {
    auto all = kiru::store::get_all_cached_transactions();
    benchmark::DoNotOptimize(all.data());
  }
  report(state, ROWS);
}
BENCHMARK(BM_GetAllCachedTransactions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ComputeTxFingerprint(benchmark::State& state) {
  ensure_filled();
  for (auto _ : state) {
    auto fingerprint = kiru::store::compute_tx_fingerprint();
    benchmark::DoNotOptimize(fingerprint.data());
  }
  report(state, ROWS);
}
BENCHMARK(BM_ComputeTxFingerprint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "store"); }
