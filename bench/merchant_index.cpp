// Building the merchant index from a store-sized list of compact entries.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/json.h"
#include "merchants/merchant_index.h"

namespace {

using kiru::json::Value;

// The entries depend only on the index, so each run indexes the same data.
std::vector<Value> make_entries(int count) {
  const char* words[] = {"BLUE", "RIVER", "MARKET", "COFFEE", "STUDIO", "PHARMACY", "GARDEN", "AUTO"};
  std::vector<Value> entries;
  entries.reserve(count);
  for (int i = 0; i < count; ++i) {
    // Two words and the index: 75 gives "COFFEE RIVER 75". Word pairs repeat after 64 entries, so
    // many names share words, but the number keeps each name unique.
    const std::string name = std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + std::to_string(i);
    // Several fields repeat the name or the domain in another form, with added blanks, a suffix or
    // a prefix, so one entry offers the index overlapping spellings.
    Value e = {{"n", {name, name + " INC"}},
               {"dc", "Shopping"},
               {"mt", "retail"},
               {"dn", "Shop " + std::to_string(i)},
               {"d", "shop" + std::to_string(i) + ".com"},
               {"al", {"shop" + std::to_string(i) + ".com", " " + name + " store "}},
               {"ab", {"SH" + std::to_string(i)}},
               {"pp", {"SQ *" + name, name}},
               {"u", "2025-01-02T03:04:05"}};
    // Present on every third entry only, so the build meets entries with and without this field.
    if (i % 3 == 0) e["bf"] = "monthly";
    entries.push_back(std::move(e));
  }
  return entries;
}

void BM_build_merchant_index(benchmark::State& state) {
  const std::vector<Value> entries = make_entries(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kiru::merchants::build_merchant_index(entries));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_build_merchant_index)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
