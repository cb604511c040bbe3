// The question engine's typo-tolerant scan: transactions_matching_word over
// 100,000 cached transactions with bank descriptions of the usual shapes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "questions/extractors.h"
#include "store/transactions.h"
#include "xorshift.h"

namespace {

const std::vector<kiru::store::CachedTransaction>& cached() {
  static const std::vector<kiru::store::CachedTransaction> txs = [] {
    const char* const shapes[] = {"SQ *BLUE BOTTLE COFFEE {}",      "AMZN Mktp US*{} SEATTLE WA",
                                  "NETFLX.COM 866-579-7172 CA",      "WALMART STORE #{} AUSTIN TX",
                                  "UBER *TRIP HELP.UBER.COM {}",     "ACME CORP DES:PAYROLL ID:{}",
                                  "POS DEBIT SHELL OIL {} HOUSTON",  "CHECKCARD 0412 WHOLEFDS MKT {}"};
    std::vector<kiru::store::CachedTransaction> out;
    out.reserve(100000);
    kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
    for (int i = 0; i < 100000; ++i) {
      const uint64_t r = random.next();
      kiru::store::CachedTransaction tx;
      tx.id = fmt::format("tx{}", i);
      tx.description = fmt::format(fmt::runtime(shapes[r % 8]), (r >> 8) % 100000);
      tx.counterparty = (r >> 40) % 4 == 0 ? "Blue Bottle Coffee" : "";
      tx.amount = "-12.50";
      out.push_back(std::move(tx));
    }
    return out;
  }();
  return txs;
}

void BM_TransactionsMatchingWord(benchmark::State& state, const char* word) {
  const auto& txs = cached();
  for (auto _ : state) {
    auto matches = kiru::questions::transactions_matching_word(txs, word);
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * txs.size()));
}
BENCHMARK_CAPTURE(BM_TransactionsMatchingWord, starbucks, "starbucks")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TransactionsMatchingWord, walmrat, "walmrat")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
