// Store throughput over 100,000 transactions: the upsert, the full read (beside the
// same query through the plain SQLite C API on the store's own connection, which
// builds nothing, so the ratio is the store's own overhead), one account's rows,
// the advanced query, the daily net-worth series and the fingerprint.
// Runs against a scratch HOME; reports rows per second and the process's peak
// resident memory.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scratch_home.h"
#include "store/accounts.h"
#include "store/advanced_query.h"
#include "store/networth.h"
#include "store/rows.h"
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

// Steps `sql` to its end on the store's connection and touches every column's
// bytes, the least any reader of these rows must do.
void BM_PlainSqliteSameQuery(benchmark::State& state) {
  ensure_filled();
  const std::string sql = fmt::format(
      "SELECT {} FROM transactions t LEFT JOIN transaction_intelligence i ON i.tx_id = t.id "
      "ORDER BY t.date DESC",
      kiru::store::CACHED_TRANSACTION_COLUMNS);
  for (auto _ : state) {
    auto guard = kiru::store::lock_cache_db();
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(guard.handle(), sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError("prepare failed");
      break;
    }
    int64_t rows = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int col = 0; col < 12; ++col) {
        if (col == 9) {
          bytes += sqlite3_column_int(stmt, col);
        } else {
          benchmark::DoNotOptimize(sqlite3_column_text(stmt, col));
          bytes += sqlite3_column_bytes(stmt, col);
        }
      }
      ++rows;
    }
    sqlite3_finalize(stmt);
    if (rows != ROWS) state.SkipWithError("wrong row count");
    benchmark::DoNotOptimize(bytes);
  }
  report(state, ROWS);
}
BENCHMARK(BM_PlainSqliteSameQuery)->Unit(benchmark::kMillisecond)->UseRealTime();

// How the page cache was sized: the full read with cache_size (MiB) and mmap_size
// (MiB) set on the connection for the run, then put back to the store's own.
void BM_GetAllCachedTransactionsCacheSweep(benchmark::State& state) {
  ensure_filled();
  auto set_limits = [](int64_t cache_mib, int64_t mmap_mib) {
    auto guard = kiru::store::lock_cache_db();
    (void)guard.db().exec(fmt::format("PRAGMA cache_size=-{}; PRAGMA mmap_size={}",
                                      cache_mib * 1024, mmap_mib << 20));
  };
  set_limits(state.range(0), state.range(1));
  for (auto _ : state) {
    auto all = kiru::store::get_all_cached_transactions();
    benchmark::DoNotOptimize(all.data());
  }
  set_limits(8, 0);
  report(state, ROWS);
}
BENCHMARK(BM_GetAllCachedTransactionsCacheSweep)
    ->ArgNames({"cache_MiB", "mmap_MiB"})
    ->Args({2, 0})
    ->Args({2, 256})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({32, 0})
    ->Args({64, 0})
    ->Args({64, 256})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The other read paths over the same store: one account's rows (a seventh), the
// advanced query without a filter (its first ADVANCED_QUERY_LIMIT rows) and the
// daily net-worth series over two years of balances of every account.
void BM_GetAccountTransactions(benchmark::State& state) {
  ensure_filled();
  size_t rows = 0;
  for (auto _ : state) {
    auto some = kiru::store::get_account_transactions("acc_3");
    rows = some.size();
    benchmark::DoNotOptimize(some.data());
  }
  report(state, static_cast<int>(rows));
}
BENCHMARK(BM_GetAccountTransactions)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QueryTransactionsAdvanced(benchmark::State& state) {
  ensure_filled();
  const kiru::json::Value no_filter = kiru::json::Value::object();
  for (auto _ : state) {
    auto rows = kiru::store::query_transactions_advanced(no_filter);
    benchmark::DoNotOptimize(rows.data());
  }
  report(state, static_cast<int>(kiru::store::ADVANCED_QUERY_LIMIT));
}
BENCHMARK(BM_QueryTransactionsAdvanced)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NetWorthTimelineDaily(benchmark::State& state) {
  ensure_filled();
  constexpr int ACCOUNTS = 7, DAYS = 730;
  static const bool backfilled = [] {
    for (int a = 0; a < ACCOUNTS; ++a) {
      kiru::store::backfill_balance_history(fmt::format("acc_{}", a), a == 0 ? "credit" : "depository",
                                            1000.0, DAYS);
    }
    return true;
  }();
  benchmark::DoNotOptimize(backfilled);
  for (auto _ : state) {
    auto points = kiru::store::get_networth_timeline_daily(0);
    benchmark::DoNotOptimize(points.data());
  }
  report(state, ACCOUNTS * (DAYS + 1));
}
BENCHMARK(BM_NetWorthTimelineDaily)->Unit(benchmark::kMillisecond)->UseRealTime();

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
