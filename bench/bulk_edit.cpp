// The bulk edit of 10,000 transactions chosen by a filter (merchant text) out of
// 12,000: category, two tags and the exclusion flag, with one ledger entry per
// target; and of 100,000 explicit ids ("select all" of a store that size) with
// four operations: category, two tags, exclusion and merchant override. Each run
// starts from a freshly filled store in a scratch HOME; reports targets per
// second and the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "ledger/bulk_edit.h"
#include "scratch_home.h"
#include "store/transactions.h"

namespace {

using kiru::store::CachedTransaction;

constexpr int MATCHING = 10'000;
constexpr int OTHERS = 2'000;

std::vector<CachedTransaction> make_rows(int count = MATCHING + OTHERS) {
  std::vector<CachedTransaction> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) {
    CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    t.account_id = fmt::format("acc_{}", i % 5);
    t.amount = fmt::format("-{}.{:02}", i % 300, i % 100);
    t.date = fmt::format("2025-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    t.description = i < MATCHING ? fmt::format("COFFEE HOUSE #{}", i) : fmt::format("BOOKS #{}", i);
    t.counterparty = i < MATCHING ? "Coffee House" : "Book Store";
    t.category = "general";
    t.tx_type = "card_payment";
    t.status = "posted";
    rows.push_back(std::move(t));
  }
  return rows;
}

void report(benchmark::State& state, int targets) {
  state.counters["targets_per_s"] = benchmark::Counter(
      static_cast<double>(targets) * state.iterations(), benchmark::Counter::kIsRate);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Runs the request on a freshly filled store each time; every target must be edited.
void run_bulk_edit(benchmark::State& state, const std::vector<CachedTransaction>& rows,
                   const kiru::json::Value& request, int targets) {
  for (auto _ : state) {
    state.PauseTiming();
    kiru::bench::fresh_store();
    kiru::store::upsert_transactions(rows);
    state.ResumeTiming();
    auto result = kiru::ledger::bulk_edit_transactions(request);
    if (!result || (*result)["affected"] != targets || (*result)["ok"] != true) {
      state.SkipWithError("the bulk edit did not edit every target");
      break;
    }
  }
  report(state, targets);
}

void BM_BulkEditByFilter(benchmark::State& state) {
  const kiru::json::Value request = {
      {"filter", {{"merchant", "coffee"}}},
      {"operations",
       {{"category", "Dining"}, {"subcategory", "Cafe"}, {"tags_add", {"tag-a", "tag-b"}}, {"excluded", true}}}};
  run_bulk_edit(state, make_rows(), request, MATCHING);
}
BENCHMARK(BM_BulkEditByFilter)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BulkEditAllIds(benchmark::State& state) {
  constexpr int ALL = 100'000;
  const auto rows = make_rows(ALL);
  kiru::json::Value ids = kiru::json::Value::array();
  for (const CachedTransaction& t : rows) ids.push_back(t.id);
  const kiru::json::Value request = {
      {"tx_ids", ids},
      {"operations",
       {{"category", "Dining"}, {"tags_add", {"tag-a", "tag-b"}}, {"excluded", true}, {"merchant_override", "Cafe"}}}};
  run_bulk_edit(state, rows, request, ALL);
}
BENCHMARK(BM_BulkEditAllIds)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "bulk_edit"); }
