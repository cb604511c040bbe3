// The analytics page commands over a generated store of 100,000 transactions of
// two years (card purchases at a few hundred merchants, subscriptions, pay,
// transfers and fees on checking and credit accounts), each with its
// intelligence row: the anomalies command and its detection alone, the one-month
// cash-flow diagram computed and answered from its cache, and the net-worth
// snapshot over 50 manual accounts of 200 history entries each.
// Runs against a scratch HOME; reports the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analytics/anomalies.h"
#include "analytics/cashflow_sankey.h"
#include "analytics/commands.h"
#include "analytics/networth_snapshot.h"
#include "scratch_home.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/manual_accounts.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using kiru::json::Value;
using kiru::store::CachedTransaction;

constexpr int ROWS = 100'000;
constexpr int MANUAL_ACCOUNTS = 50;
constexpr int HISTORY_ENTRIES = 200;

struct Kind {
  const char* description;
  const char* category;
  const char* flow;
  const char* tx_type;
};

// Filled once: the store of the whole program.
void fill_store() {
  static const bool filled = [] {
    kiru::bench::fresh_store();
    const Kind kinds[] = {
        {"SQ *BLUE BOTTLE COFFEE {}", "Food & Dining", "expense", "card_payment"},
        {"WALMART STORE {} AUSTIN TX", "Groceries", "expense", "pos"},
        {"AMAZON MKTPLACE PMTS {}", "Shopping", "expense", "card_payment"},
        {"UBER TRIP {} HELP.UBER.COM", "Transportation", "expense", "digital_payment"},
        {"SHELL OIL {}", "Transportation", "expense", "card_payment"},
        {"NETFLIX.COM {}", "Entertainment", "expense", "card_payment"},
        {"CHIPOTLE {}", "Food & Dining", "expense", "pos"},
        {"ONLINE TRANSFER TO SAV {}", "Transfers & Fees", "transfer", "transfer"},
        {"ACME CORP DES:PAYROLL ID:{}", "Income", "income", "deposit"},
    };
    std::vector<CachedTransaction> rows;
    std::vector<kiru::store::TxIntelligence> intel;
    rows.reserve(ROWS);
    intel.reserve(ROWS);
    kiru::bench::XorShift random(0x2545F4914F6CDD1Dull);
    for (int i = 0; i < ROWS; ++i) {
      const uint64_t r = random.next();
      const Kind& kind = kinds[r % 9];
      const unsigned day = static_cast<unsigned>((r >> 8) % 730);
      const int year = 2024 + static_cast<int>(day / 365);
      const unsigned month = (day % 365) / 31 % 12 + 1;
      const unsigned mday = (day % 31) % 28 + 1;
      const bool income = r % 9 == 8;
      const double size = income ? 2500.0 : static_cast<double>((r >> 24) % 20000) / 100.0 + 1;
      CachedTransaction t;
      t.id = fmt::format("txn_{:08}", i);
      t.account_id = (r >> 20) % 3 == 0 ? "acc_card" : "acc_chk";
      t.amount = fmt::format("{:.2f}", income ? size : -size);
      t.date = fmt::format("{}-{:02}-{:02}", year, month, mday);
      // A few hundred store numbers per merchant.
      t.description = fmt::format(fmt::runtime(kind.description), (r >> 40) % 300);
      if ((r >> 50) % 4 == 0) t.counterparty = fmt::format("Payee {}", (r >> 40) % 300);
      t.category = "general";
      t.tx_type = kind.tx_type;
      t.status = (r >> 44) % 50 == 0 ? "pending" : "posted";
      intel.push_back({t.id.str(), kind.flow, "", kind.category, ""});
      rows.push_back(std::move(t));
    }
    kiru::store::upsert_transactions(rows);
    kiru::store::save_tx_intelligence(intel);

    for (int a = 0; a < MANUAL_ACCOUNTS; ++a) {
      const std::string id = fmt::format("manual_{:02}", a);
      for (int e = 0; e < HISTORY_ENTRIES; ++e) {
        // Weekly entries back from the end of 2025.
        const int days_back = e * 7 + a;
        const unsigned y = 2025 - static_cast<unsigned>(days_back / 365);
        const unsigned d = static_cast<unsigned>(days_back % 365);
        (void)kiru::store::add_manual_account_value(
            fmt::format("{}_{}", id, e), id, 1000.0 + e,
            fmt::format("{}-{:02}-{:02}", y, 12 - d / 31 % 12, 28 - d % 28));
      }
      (void)kiru::store::upsert_manual_account({{"account_id", id},
                                                {"name", id},
                                                {"account_kind", a % 5 == 0 ? "liability_loan" : "asset_cash"},
                                                {"current_value", 1000.0 + a}});
    }
    return true;
  }();
  (void)filled;
}

void report_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The command's whole body: load, intelligence map, detection, items. Target 0.5 s.
void BM_TellerGetAnomalies(benchmark::State& state) {
  fill_store();
  size_t items = 0;
  for (auto _ : state) {
    auto answer = kiru::analytics::teller_get_anomalies();
    items = answer ? (*answer)["insights"].size() : 0;
    benchmark::DoNotOptimize(answer);
  }
  state.counters["items"] = static_cast<double>(items);
  report_memory(state);
}
BENCHMARK(BM_TellerGetAnomalies)->Unit(benchmark::kMillisecond);

// Detection alone on rows already loaded. Target 0.1 s.
void BM_DetectAnomalies(benchmark::State& state) {
  fill_store();
  const auto txs = kiru::store::ensure_cached();
  const auto intel = kiru::store::get_tx_intelligence_map();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::analytics::detect_anomalies(txs, intel, 8));
  state.counters["rows"] = static_cast<double>(txs.size());
  report_memory(state);
}
BENCHMARK(BM_DetectAnomalies)->Unit(benchmark::kMillisecond);

// Detection over the row pass kept with a kept list, as a long-lived process
// answers between writes.
void BM_DetectAnomaliesKeptRows(benchmark::State& state) {
  fill_store();
  const auto txs = kiru::store::ensure_cached_shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::analytics::detect_anomalies(kiru::analytics::kept_spend_rows(txs), 8));
  }
  state.counters["rows"] = static_cast<double>(txs->size());
  report_memory(state);
}
BENCHMARK(BM_DetectAnomaliesKeptRows)->Unit(benchmark::kMillisecond);

// One month computed: every iteration asks with other options, so none is
// answered from the cache. The counter outlives the run: the harness calls this
// once per repetition (and to size the runs), and a count begun again would ask
// for options already stored. Target 0.5 s.
void BM_CashflowSankeyMiss(benchmark::State& state) {
  fill_store();
  static int64_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        kiru::analytics::build_cashflow_sankey("2025-06", Value{{"exclude_transfers", true}, {"n", ++n}}));
  }
  report_memory(state);
}
BENCHMARK(BM_CashflowSankeyMiss)->Unit(benchmark::kMillisecond);

// The same month answered from its cache row (both fingerprints, the lookup and
// parsing the stored diagram). Target 5 ms.
void BM_CashflowSankeyHit(benchmark::State& state) {
  fill_store();
  const Value options = Value::object();
  (void)kiru::analytics::build_cashflow_sankey("2025-06", options);
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::analytics::build_cashflow_sankey("2025-06", options));
  }
  report_memory(state);
}
BENCHMARK(BM_CashflowSankeyHit)->Unit(benchmark::kMillisecond);

// 50 manual accounts of 200 entries and 1,200 monthly points. Target 20 ms.
void BM_NetworthSnapshot1200Months(benchmark::State& state) {
  fill_store();
  const Value range = {{"months_back", 1200}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::analytics::build_networth_snapshot(range));
  }
  report_memory(state);
}
BENCHMARK(BM_NetworthSnapshot1200Months)->Unit(benchmark::kMillisecond);

// The store reads the commands above start from, for the share of their figures
// that is the store's own: the transaction loader, the intelligence map, and the
// two fingerprints of the diagram's cache key.
void BM_StoreEnsureCached(benchmark::State& state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::store::ensure_cached());
}
BENCHMARK(BM_StoreEnsureCached)->Unit(benchmark::kMillisecond);

void BM_StoreIntelligenceMap(benchmark::State& state) {
  fill_store();
  for (auto _ : state) benchmark::DoNotOptimize(kiru::store::get_tx_intelligence_map());
}
BENCHMARK(BM_StoreIntelligenceMap)->Unit(benchmark::kMillisecond);

void BM_StoreFingerprints(benchmark::State& state) {
  fill_store();
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::store::compute_tx_fingerprint());
    benchmark::DoNotOptimize(kiru::store::compute_intelligence_fingerprint());
  }
}
BENCHMARK(BM_StoreFingerprints)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return kiru::bench::run_in_scratch_home(argc, argv, "analytics-commands");
}
