// The dashboards' work over a large store: the live dashboard's assembly (pending
// twins, merchant pass, categories, write-back check, rows, sort) over 100,000
// transactions of 2,000 merchants with a 2,000-entry merchant store, and the
// cached dashboard over 100,000 stored rows in 10 accounts. The live loading
// against a bank is in dashboard_live.cpp. Runs against a scratch HOME.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analytics/name_cleaning.h"
#include "bank/cached_dashboard.h"
#include "bank/dashboard.h"
#include "bank/paging.h"
#include "common/json.h"
#include "merchants/merchant_store.h"
#include "platform/data_dir.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

namespace bank = kiru::bank;
namespace json = kiru::json;
namespace store = kiru::store;

constexpr int TXS = 100'000;
constexpr int MERCHANTS = 2'000;
constexpr int ACCOUNTS = 10;

// "ZQ" and four letters from `i`: names that clean to themselves and to no seed merchant.
std::string merchant_word(int i) {
  std::string w = "ZQ";
  for (int k = 0; k < 4; ++k) {
    w += static_cast<char>('A' + i % 26);
    i /= 26;
  }
  return w;
}

// Writes a merchant store of exactly MERCHANTS profiles as the process's store file.
void write_merchant_store() {
  json::Value seed = json::Value::array();
  for (int i = 0; i < MERCHANTS; ++i) {
    std::string key = kiru::analytics::normalize_merchant_name(merchant_word(i) + " STORE");
    seed.push_back({{"n", {key}},
                    {"dn", merchant_word(i)},
                    {"dc", i % 3 == 0 ? "Food & Dining" : "Shopping"},
                    {"mt", "retail"}});
  }
  std::string text = json::dump(seed);
  kiru::merchants::MerchantStore writer(kiru::merchants::MerchantStoreOptions{
      .data_dir = [] { return kiru::platform::user_data_dir(); },
      .seed = [text] { return kiru::Result<std::string>(text); },
      .after_lookup_match = {},
  });
  writer.load();
}

std::vector<bank::BankTransaction> make_transactions() {
  kiru::bench::XorShift rng(59);
  std::vector<bank::BankTransaction> txs;
  txs.reserve(TXS);
  for (int i = 0; i < TXS; ++i) {
    const int m = static_cast<int>(rng.next() % MERCHANTS);
    txs.push_back(bank::BankTransaction{
        .id = fmt::format("txn_{:08}", i),
        .amount = fmt::format("-{}.{:02}", rng.next() % 300, rng.next() % 100),
        .date = fmt::format("20{:02}-{:02}-{:02}", 22 + rng.next() % 3, 1 + rng.next() % 12,
                            1 + rng.next() % 28),
        .description = merchant_word(m) + " STORE",
        .category = "general",
        .counterparty_name = merchant_word(m),
        .type = "card_payment",
        .status = i % 20 == 0 ? "pending" : "posted",
        .account_id = fmt::format("acc_{}", i % ACCOUNTS)});
  }
  return txs;
}

std::vector<json::Value> make_account_items() {
  std::vector<json::Value> items;
  for (int a = 0; a < ACCOUNTS; ++a) {
    items.push_back({{"id", fmt::format("acc_{}", a)},
                     {"type", a % 2 ? "credit" : "depository"},
                     {"enrollment_id", "enr_bench"},
                     {"balance_available", "100"},
                     {"balance_ledger", "100"}});
  }
  return items;
}

// Standard error is sent to /dev/null while the timed code writes its perf lines.
struct QuietStderr {
  QuietStderr() : saved(::dup(2)) {
    if (::getenv("KIRU_BENCH_PERF_LINES")) return;
    FILE* null = std::fopen("/dev/null", "w");
    ::dup2(::fileno(null), 2);
    std::fclose(null);
  }
  ~QuietStderr() {
    ::dup2(saved, 2);
    ::close(saved);
  }
  int saved;
};

void BM_DashboardAssembly(benchmark::State& state) {
  kiru::bench::fresh_store();
  write_merchant_store();
  const auto original = make_transactions();
  const auto items = make_account_items();
  store::upsert_transactions(bank::to_cached_transactions(original));
  QuietStderr quiet;
  {
    // The first call writes every merchant category back; the timed calls find
    // them stored, as every dashboard after the first does.
    bank::settle_dashboard_transactions(original, items);
  }
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto txs = original;
    state.ResumeTiming();
    rows = bank::settle_dashboard_transactions(std::move(txs), items).size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_DashboardAssembly)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_CachedDashboard(benchmark::State& state) {
  kiru::bench::fresh_store();
  store::save_cached_accounts(make_account_items());
  store::upsert_transactions(bank::to_cached_transactions(make_transactions()));
  QuietStderr quiet;
  size_t rows = 0;
  for (auto _ : state) {
    auto answer = bank::load_cached_dashboard();
    rows = answer ? (*answer)["transactions"].size() : 0;
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_CachedDashboard)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same answer as the text the command replies with (what `kiru invoke` prints).
void BM_CachedDashboardText(benchmark::State& state) {
  kiru::bench::fresh_store();
  store::save_cached_accounts(make_account_items());
  store::upsert_transactions(bank::to_cached_transactions(make_transactions()));
  QuietStderr quiet;
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = bank::load_cached_dashboard_text();
    bytes = text ? text->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["reply_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_CachedDashboardText)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

// With KIRU_BENCH_STORE_DIR set: only fills that HOME with the cached
// dashboard's store (10 accounts, 100,000 rows) for bench/dashboard_invoke.sh.
int fill_store_only(const char* dir) {
  ::setenv("HOME", dir, 1);
  ::unsetenv("USERPROFILE");
  kiru::platform::reset_user_data_dir_for_tests();
  store::save_cached_accounts(make_account_items());
  store::upsert_transactions(bank::to_cached_transactions(make_transactions()));
  store::reset_cache_db_for_tests();
  return 0;
}

int main(int argc, char** argv) {
  if (const char* dir = ::getenv("KIRU_BENCH_STORE_DIR")) return fill_store_only(dir);
  return kiru::bench::run_in_scratch_home(argc, argv, "dashboard");
}
