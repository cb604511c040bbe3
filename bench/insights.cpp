// The insights digest and the insights answer on a cache hit over a store of
// 100,000 transactions spread over the two years up to today, each with its
// intelligence row, and 10 accounts (three of them credit-like). Descriptions
// mix plain merchants with ones the digest's keyword tables pick up. Runs
// against a scratch HOME.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "insights/digest.h"
#include "insights/generate.h"
#include "scratch_home.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

constexpr int ROWS = 100'000;

// Each text is a format string with one placeholder for the merchant number. The fill picks among
// them with a modulus of 10, so the array has to keep ten entries or that modulus has to change
// with it.
const char* const KEYWORD_MERCHANTS[] = {"STARBUCKS #{}", "DOORDASH*ORDER {}", "CHIPOTLE {}", "GEICO AUTO {}",
                                         "SALLIE MAE {}", "AMAZON MKTP {}", "CVS PHARMACY {}", "PETCO {}",
                                         "RED CROSS {}", "NETFLIX.COM {}"};
const char* const CATEGORIES[] = {"Food & Dining", "Shopping", "Groceries", "Entertainment", "Transportation",
                                  "Health", "Bills & Utilities", "Income", "Transfers & Fees", "Travel"};

// Fills the store on the first call and returns at once later, so whichever benchmark runs first
// pays for it, outside its timed loop. This also holds when a filter selects just one of them.
void ensure_filled() {
  static bool filled = false;
  if (filled) return;
  kiru::bench::fresh_store();
  std::vector<kiru::json::Value> accounts;
  for (int a = 0; a < 10; ++a) {
    // Accounts 0 to 2 are the credit ones. Account 2, for example, gets an available balance of
    // 1500.00 and a ledger balance of -320.50.
    const bool credit = a < 3;
    accounts.push_back({{"id", fmt::format("acc_{}", a)},
                        {"type", credit ? "credit" : "depository"},
                        {"subtype", credit ? "credit_card" : "checking"},
                        {"name", fmt::format("Account {}", a)},
                        {"balance_available", fmt::format("{}.00", 1000 + a * 250)},
                        {"balance_ledger", fmt::format("-{}.50", 300 + a * 10)}});
  }
  kiru::store::save_cached_accounts(accounts);
  const int64_t today = kiru::time::days_from_civil(kiru::time::today());
  std::vector<kiru::store::CachedTransaction> rows;
  std::vector<kiru::store::TxIntelligence> intel;
  rows.reserve(ROWS);
  intel.reserve(ROWS);
  // One random number per row supplies every varying field through different shifts, and the fixed
  // seed makes the rows the same in each run apart from their dates.
  kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
  for (int i = 0; i < ROWS; ++i) {
    const uint64_t r = random.next();
    kiru::store::CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", r % 10);
    // About one row in twelve is money coming in. The flag decides both the sign of the amount and
    // the income or expense mark in the intelligence row, so the two agree.
    const bool inflow = (r >> 8) % 12 == 0;
    t.amount = fmt::format("{}{}.{:02}", inflow ? "" : "-", (r >> 16) % 400, (r >> 24) % 100);
    // Goes back 0 to 729 days, so today itself is included.
    t.date = kiru::time::format_ymd(kiru::time::civil_from_days(today - static_cast<int64_t>((r >> 32) % 730)));
    const uint64_t m = (r >> 40) % 1000;
    // Numbers below 100, about a tenth of the rows, take a keyword merchant: 42 gives "CHIPOTLE
    // 42", while 742 gives "CARD PURCHASE MERCHANT 742". The runtime wrapper is needed because the
    // format string is chosen while running and can't be checked at compile time.
    t.description = m < 100 ? fmt::format(fmt::runtime(KEYWORD_MERCHANTS[m % 10]), m)
                            : fmt::format("CARD PURCHASE MERCHANT {}", m);
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    // Has to come before the move below, which gives away the id that links the two rows.
    intel.push_back({t.id.str(), inflow ? "income" : "expense", "", CATEGORIES[(r >> 52) % 10], ""});
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  kiru::store::save_tx_intelligence(intel);
  filled = true;
}

void BM_InsightsDigest(benchmark::State& state) {
  ensure_filled();
  // Loaded once before timing, so the figure covers building the digest and not reading the store.
  const auto txs = kiru::store::ensure_cached();
  for (auto _ : state) {
    auto digest = kiru::insights::build_insights_digest(txs);
    benchmark::DoNotOptimize(digest);
  }
  state.counters["transactions"] = static_cast<double>(txs.size());
}
BENCHMARK(BM_InsightsDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

// Load, three fingerprints, one row: what a repeated request costs.
void BM_InsightsCacheHit(benchmark::State& state) {
  ensure_filled();
  // An empty insights list stored under the current key is enough for a hit, since only the path
  // to the stored answer is measured, not the making of insights.
  const kiru::json::Value stored = {{"insights", kiru::json::Value::array()}};
  (void)kiru::store::save_cached_insights(kiru::insights::insights_cache_key(), stored);
  for (auto _ : state) {
    auto answer = kiru::insights::teller_get_insights();
    if (!answer) state.SkipWithError(answer.error().c_str());
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_InsightsCacheHit)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "insights"); }
