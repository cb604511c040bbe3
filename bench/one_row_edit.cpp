// Editing one transaction of a 100,000-row ledger: a split set, a note set and a
// category override, each a keyed read and write of that transaction's rows. The
// store is filled once; every iteration edits another transaction.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ledger/annotations.h"
#include "ledger/splits.h"
#include "scratch_home.h"
#include "store/transactions.h"

namespace {

using kiru::store::CachedTransaction;

constexpr int LEDGER_ROWS = 100'000;

std::string row_id(int i) { return fmt::format("txn_{:08}", i); }

// Fills the store once per program with rows whose amounts are all -40.00.
void ensure_ledger() {
  static bool filled = false;
  if (filled) return;
  kiru::bench::fresh_store();
  std::vector<CachedTransaction> rows;
  rows.reserve(LEDGER_ROWS);
  for (int i = 0; i < LEDGER_ROWS; ++i) {
    CachedTransaction t;
    t.id = row_id(i);
    t.account_id = fmt::format("acc_{}", i % 5);
    t.amount = "-40.00";
    t.date = fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    t.description = fmt::format("STORE #{}", i % 997);
    t.counterparty = fmt::format("Store {}", i % 997);
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
  filled = true;
}

void BM_SplitSet(benchmark::State& state) {
  ensure_ledger();
  const kiru::json::Value lines = kiru::json::Value::array(
      {{{"amount", -25.0}, {"category", "Food"}}, {{"amount", -15.0}, {"category", "Home"}}});
  int i = 0;
  for (auto _ : state) {
    auto result = kiru::ledger::set_transaction_splits(row_id(i++ * 7919 % LEDGER_ROWS), lines);
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_SplitSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NoteSet(benchmark::State& state) {
  ensure_ledger();
  int i = 0;
  for (auto _ : state) {
    auto result = kiru::ledger::set_transaction_note(row_id(i++ * 7919 % LEDGER_ROWS), "paid back");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_NoteSet)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CategoryOverride(benchmark::State& state) {
  ensure_ledger();
  int i = 0;
  for (auto _ : state) {
    const kiru::json::Value ids = kiru::json::Value::array({row_id(i++ * 7919 % LEDGER_ROWS)});
    auto result = kiru::ledger::override_transaction_category(ids, "Dining", "Cafe");
    if (!result) {
      state.SkipWithError(result.error().c_str());
      break;
    }
  }
}
BENCHMARK(BM_CategoryOverride)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return kiru::bench::run_in_scratch_home(argc, argv, "one_row_edit");
}
