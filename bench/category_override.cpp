// A category override over 1,000 and over 100,000 ids ("select all") in a store
// of 100,000 transactions of 1,500 payees (a fifth known by their description
// only), with the rule learning it triggers; and the learning alone. Each run
// starts with no category rules. Reports ids per second and the process's peak
// resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "categorize/rule_learning.h"
#include "ledger/annotations.h"
#include "scratch_home.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

using kiru::store::CachedTransaction;

constexpr int ROWS = 100'000;
constexpr int PAYEES = 1'500;

std::vector<CachedTransaction>& stored_rows() {
  static std::vector<CachedTransaction> rows;
  return rows;
}

// Fills the store once: payees drawn with a skew (a few frequent, many rare),
// each classified into one of twelve categories.
void ensure_filled() {
  static bool filled = false;
  if (filled) return;
  kiru::bench::fresh_store();
  kiru::bench::XorShift rng(50);
  auto& rows = stored_rows();
  std::vector<kiru::store::TxIntelligence> intel;
  for (int i = 0; i < ROWS; ++i) {
    const uint64_t r = rng.next();
    const int payee = static_cast<int>((r % PAYEES) * ((r >> 20) % PAYEES) / PAYEES);
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 5);
    t.amount = fmt::format("-{}.{:02}", i % 300, i % 100);
    t.date = fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    t.description = fmt::format("POS DEBIT {} MERCHANT{} STORE #{}", i % 9000, payee, i % 97);
    t.counterparty = payee % 5 == 0 ? "" : fmt::format("Payee {} Ltd", payee);
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    intel.push_back({t.id, "expense", "", fmt::format("Category {}", payee % 12), ""});
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  kiru::store::save_tx_intelligence(intel);
  filled = true;
}

// `count` stored rows picked at random, or all of them.
std::vector<const CachedTransaction*> chosen(int count) {
  std::vector<const CachedTransaction*> out;
  kiru::bench::XorShift rng(7);
  for (int i = 0; i < count; ++i) out.push_back(&stored_rows()[count == ROWS ? i : rng.next() % ROWS]);
  return out;
}

kiru::json::Value ids_of(const std::vector<const CachedTransaction*>& rows) {
  kiru::json::Value ids = kiru::json::Value::array();
  for (const CachedTransaction* t : rows) ids.push_back(t->id);
  return ids;
}

void clear_rules() {
  auto guard = kiru::store::lock_cache_db();
  (void)guard.db().exec("DELETE FROM category_rules");
}

void report(benchmark::State& state, int ids) {
  state.counters["ids_per_s"] =
      benchmark::Counter(static_cast<double>(ids) * state.iterations(), benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_CategoryOverride(benchmark::State& state) {
  ensure_filled();
  const int count = static_cast<int>(state.range(0));
  const kiru::json::Value ids = ids_of(chosen(count));
  for (auto _ : state) {
    state.PauseTiming();
    clear_rules();
    state.ResumeTiming();
    auto result = kiru::ledger::override_transaction_category(ids, "Dining", "Restaurants");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
  }
  report(state, count);
}
BENCHMARK(BM_CategoryOverride)->Arg(1'000)->Arg(ROWS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The learning of the same corrections, without the writes and the load around it.
void BM_RuleLearning(benchmark::State& state) {
  ensure_filled();
  const int count = static_cast<int>(state.range(0));
  const auto rows = chosen(count);
  (void)kiru::ledger::override_transaction_category(ids_of(rows), "Dining", "Restaurants");
  std::vector<kiru::categorize::CorrectedTransaction> corrected;
  for (const CachedTransaction* t : rows) corrected.push_back({t->description, t->counterparty});
  for (auto _ : state) {
    state.PauseTiming();
    clear_rules();
    state.ResumeTiming();
    kiru::categorize::auto_learn_category_rules(corrected, "Dining", "Restaurants");
  }
  report(state, count);
}
BENCHMARK(BM_RuleLearning)->Arg(1'000)->Arg(ROWS)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kiru::bench::run_in_scratch_home(argc, argv, "category_override");
}
