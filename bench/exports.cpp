// The CSV exports and the manual-account list on a filled store in a scratch
// HOME: the transactions export of 10,000 rows with notes, tags and splits, the
// monthly summary over 100,000 stored transactions, and the list of 200 manual
// accounts with 500 value entries each. The store is filled once per benchmark,
// outside the timing.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ledger/commands.h"
#include "ledger/csv_export.h"
#include "scratch_home.h"
#include "store/connection.h"
#include "store/edits_testing.h"
#include "store/import_writers.h"
#include "store/manual_accounts.h"
#include "store/notes.h"
#include "store/splits.h"
#include "store/tags.h"
#include "store/transactions.h"

namespace {

using kiru::json::Value;
using kiru::store::CachedTransaction;

// Times two CSV exports and the manual-account list, each on a store filled with rows computed
// from their index. Since ids follow from the index too, fill_edits can attach notes, tags and
// splits to the rows of fill_transactions without reading them back. Each benchmark also checks
// the size of its result, so a failed or short answer is reported as an error and not as a fast
// time.
void fill_transactions(int count) {
  std::vector<CachedTransaction> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 5);
    // Every seventh row is positive: row 7 gives "1007.07" and row 8 gives "-8.08".
    t.amount = i % 7 == 0 ? fmt::format("{}.{:02}", 1000 + i % 900, i % 100)
                          : fmt::format("-{}.{:02}", i % 300, i % 100);
    // Any 120 consecutive rows touch each month from 2016-01 to 2025-12 once; row 13 falls on
    // 2017-02-14. Days stop at 28, so the date is valid in every month.
    t.date = fmt::format("{}-{:02}-{:02}", 2016 + (i / 12) % 10, 1 + i % 12, 1 + i % 28);
    // The comma here and the quotes in the notes give the export fields that CSV must quote.
    t.description = fmt::format("COFFEE HOUSE, #{}", i);
    t.counterparty = "Coffee House";
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  kiru::store::upsert_transactions(rows);
}

// Returns false at the first write that fails. For 10,000 rows it writes 10,000 notes, 15,000 tag
// links (the second tag goes to even rows only) and splits for 200 transactions.
bool fill_edits(int count) {
  {
    auto guard = kiru::store::lock_cache_db();
    // One transaction spares a commit for each of the notes and links.
    if (!guard.db().exec("BEGIN")) return false;
    kiru::store::ImportNoteWriter notes(guard.db());
    kiru::store::ImportTagLinker tags(guard.db());
    auto tag_a = tags.tag_id("travel");
    auto tag_b = tags.tag_id("work");
    if (!tag_a || !tag_b) return false;
    for (int i = 0; i < count; ++i) {
      const std::string id = fmt::format("txn_{:08}", i);
      if (!notes.write(id, fmt::format("note \"{}\"", i))) return false;
      if (!tags.link(id, *tag_a) || (i % 2 == 0 && !tags.link(id, *tag_b))) return false;
    }
    if (!guard.db().exec("COMMIT")) return false;
  }
  for (int i = 0; i < count; i += 50) {
    // The index in the line ids keeps them distinct across transactions, such as "s1_50" and
    // "s2_50".
    const std::vector<kiru::store::SplitLine> lines = {{"s1_" + std::to_string(i), 1, -1.0, "A", "", ""},
                                                       {"s2_" + std::to_string(i), 2, -2.0, "B", "", ""}};
    if (!kiru::store::replace_tx_splits(fmt::format("txn_{:08}", i), lines)) return false;
  }
  return true;
}

void BM_TransactionsExport10k(benchmark::State& state) {
  kiru::bench::fresh_store();
  fill_transactions(10'000);
  if (!fill_edits(10'000)) {
    state.SkipWithError("could not fill the edits");
    return;
  }
  for (auto _ : state) {
    auto result = kiru::ledger::build_csv_export(Value::object());
    // The count stays at one per transaction although 200 of them carry two split lines.
    if (!result || (*result)["row_count"] != 10'000) {
      state.SkipWithError("the export did not hold every transaction");
      break;
    }
  }
}
// A fixed iteration count also keeps the library from calling the function again with larger
// counts, which would repeat the slow fill.
BENCHMARK(BM_TransactionsExport10k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_MonthlySummary100k(benchmark::State& state) {
  kiru::bench::fresh_store();
  fill_transactions(100'000);
  for (auto _ : state) {
    auto result = kiru::ledger::build_csv_export({{"export_type", "monthly_summary"}});
    // Ten years of twelve months give 120 rows, however many transactions are stored.
    if (!result || (*result)["row_count"] != 120) {
      state.SkipWithError("the summary did not hold every month");
      break;
    }
  }
}
BENCHMARK(BM_MonthlySummary100k)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_ManualAccountsList(benchmark::State& state) {
  kiru::bench::fresh_store();
  {
    auto guard = kiru::store::lock_cache_db();
    // The guard ends with this block, but the transaction stays open until the COMMIT after the
    // loops.
    if (!guard.db().exec("BEGIN")) return state.SkipWithError("no transaction");
  }
  for (int a = 0; a < 200; ++a) {
    const std::string id = fmt::format("acct_{:03}", a);
    kiru::store::upsert_manual_account(
        {{"account_id", id}, {"name", fmt::format("Account {:03}", a)}, {"account_kind", "asset_cash"}});
    // Entries fall on the first of successive months, from 1990-01-01 for entry 0 to 2031-08-01
    // for entry 499, so no date repeats within an account.
    for (int e = 0; e < 500; ++e) {
      kiru::store::add_manual_account_value(fmt::format("{}_{:03}", id, e), id, e,
                                            fmt::format("{}-{:02}-01", 1990 + e / 12, 1 + e % 12));
    }
  }
  {
    auto guard = kiru::store::lock_cache_db();
    if (!guard.db().exec("COMMIT")) return state.SkipWithError("no commit");
  }
  // What the command does: the answer's text, written straight from the rows.
  std::string text;
  for (auto _ : state) {
    auto result = kiru::ledger::manual_accounts_list_text();
    if (!result) {
      state.SkipWithError("the list failed");
      break;
    }
    text = std::move(*result);
  }
  // Only the last answer is parsed, after the loop, which keeps parsing out of the timing.
  auto listed = kiru::json::parse(text);
  if (!listed || (*listed)["accounts"].size() != 200 || (*listed)["accounts"][0]["history"].size() != 500) {
    state.SkipWithError("the list did not hold every account and entry");
  }
}
BENCHMARK(BM_ManualAccountsList)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "exports"); }
