// Bank sync throughput: a fetched page set of 10,000 transactions read, converted
// and upserted into a fresh store, and the pending/posted de-duplication over
// 100,000 records. Runs against a scratch HOME; reports records per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bank/dedup.h"
#include "bank/paging.h"
#include "common/json.h"
#include "scratch_home.h"
#include "store/transactions.h"

namespace {

namespace bank = kiru::bank;
namespace json = kiru::json;

using kiru::bench::fresh_store;

// Derives each field from i alone, so a page of a given size is always the same. Record 1234 has
// amount "-234.34", date 2024-11-03 and merchant 334. Ids are unique, days stop at 28 to suit any
// month, and one record in ten is pending.
json::Value make_page(int n) {
  json::Value page = json::Value::array();
  for (int i = 0; i < n; ++i) {
    page.push_back({{"id", fmt::format("txn_{:08}", i)},
                    {"amount", fmt::format("-{}.{:02}", i % 500, i % 100)},
                    {"date", fmt::format("2024-{:02}-{:02}", 1 + i % 12, 1 + i % 28)},
                    {"description", fmt::format("CARD PURCHASE MERCHANT {} #{}", i % 900, i)},
                    {"details",
                     {{"category", "dining"}, {"counterparty", {{"name", fmt::format("M {}", i % 900)}}}}},
                    {"type", "card_payment"},
                    {"status", i % 10 == 0 ? "pending" : "posted"},
                    {"running_balance", nullptr}});
  }
  return page;
}

void BM_ConvertAndUpsertFetched(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const json::Value page = make_page(n);
  for (auto _ : state) {
    // Each pass needs an empty store, because a second upsert of the same ids would find the rows
    // already there. The reset is kept out of the timing.
    state.PauseTiming();
    fresh_store();
    state.ResumeTiming();
    // The page carries no account, so its id is passed in beside it. The three steps run in
    // sequence, each on the result of the one before.
    auto records = bank::parse_bank_transactions(page, "acc_bench");
    auto rows = bank::to_cached_transactions(records);
    kiru::store::upsert_transactions(rows);
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["tx_per_s"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConvertAndUpsertFetched)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Every third record is a pending one whose posted twin is in the list.
std::vector<kiru::store::CachedTransaction> make_dedup_list(int n) {
  std::vector<kiru::store::CachedTransaction> list;
  list.reserve(n);
  for (int i = 0; i < n; ++i) {
    kiru::store::CachedTransaction t;
    t.id = fmt::format("txn_{:08}", i);
    // Groups records in threes that share date, amount and account. Records 3, 4 and 5 have base
    // 3: 2024-04-04, acc_3, amounts "3.03", "-3.03" and "3.03", with the middle one pending. A
    // twin is therefore found only if the sign is ignored.
    const int base = i - i % 3;
    t.date = fmt::format("2024-{:02}-{:02}", 1 + base % 12, 1 + base % 28);
    t.amount = fmt::format("{}{}.{:02}", i % 3 == 1 ? "-" : "", base % 500, base % 100);
    t.account_id = fmt::format("acc_{}", base % 7);
    t.status = i % 3 == 1 ? "pending" : "posted";
    list.push_back(std::move(t));
  }
  return list;
}

void BM_DedupPendingPosted(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto original = make_dedup_list(n);
  size_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The de-duplication shortens the list in place, so each pass works on a new copy, made while
    // the clock is stopped.
    auto list = original;
    state.ResumeTiming();
    bank::PostedSet posted;
    // Keys are collected over the whole list before anything is dropped, since a posted twin may
    // stand after its pending record.
    bank::collect_posted_dedup_keys(list, posted);
    bank::drop_pending_with_posted_twin(list, posted);
    // A list of 100,000 holds 33,333 pending records, which is the count to expect when each one's
    // twin is found.
    removed = original.size() - list.size();
    benchmark::DoNotOptimize(list.data());
  }
  state.counters["removed"] = static_cast<double>(removed);
  state.counters["tx_per_s"] =
      benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DedupPendingPosted)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "bank"); }
