// Merchant matching against a store-sized index: the fuzzy step for names the store
// does not know (the cost every analysis pays), on one and on eight threads, next
// to the plain scan that scores every candidate in full; and cached lookups.
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "scratch_home.h"
#include "common/json.h"
#include "merchants/fuzzy.h"
#include "merchants/match.h"
#include "merchants/merchant_store.h"

namespace {

using kiru::json::Value;
using namespace kiru::merchants;

const std::vector<std::string>& words() {
  static const std::vector<std::string> w = {
      "BLUE",    "RIVER",   "MARKET", "COFFEE",  "STUDIO",  "PHARMACY", "GARDEN", "AUTO",    "NORTH",
      "SUMMIT",  "GOLDEN",  "BAKERY", "FITNESS", "DENTAL",  "PIZZA",    "GRILL",  "HARDWARE", "CLINIC",
      "EXPRESS", "SUPPLY",  "CENTER", "LAUNDRY", "PET",     "BOOKS",    "MOTORS", "TACO",    "SUSHI",
      "VISION",  "OUTDOOR", "DELI",   "FLORIST", "JEWELRY", "SALON",    "WIRELESS", "TOWING", "CELLARS"};
  return w;
}

std::string pick_name(std::mt19937& rng, size_t min_words, size_t max_words) {
  std::uniform_int_distribution<size_t> count(min_words, max_words);
  std::uniform_int_distribution<size_t> word(0, words().size() - 1);
  std::string s;
  for (size_t n = count(rng); n > 0; --n) {
    if (!s.empty()) s += ' ';
    s += words()[word(rng)];
  }
  return s;
}

// 5,000 merchants: two or three words and a number, half with a display name of their own.
std::vector<Value> store_entries() {
  std::mt19937 rng(1);
  std::vector<Value> entries;
  for (int i = 0; i < 5000; ++i) {
    const std::string name = pick_name(rng, 2, 3) + " " + std::to_string(i);
    Value e = {{"n", {name}}, {"dc", "Shopping"}, {"mt", "retail"}};
    if (i % 2 == 0) e["dn"] = pick_name(rng, 1, 2) + " Co";
    entries.push_back(std::move(e));
  }
  return entries;
}

// 5,000 distinct names the store does not know: other words, other numbers, typos.
std::vector<std::string> unknown_names() {
  std::mt19937 rng(2);
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) {
    std::string n = pick_name(rng, 1, 3) + " X" + std::to_string(100000 + i);
    n[rng() % n.size()] = 'Q';
    names.push_back(std::move(n));
  }
  return names;
}

const MerchantStoreData& store_data() {
  static const MerchantStoreData data = [] {
    MerchantStoreData d;
    d.entries = store_entries();
    rebuild_merchant_index(d, d.entries);
    d.loaded = true;
    return d;
  }();
  return data;
}

void BM_match_unknown_names(benchmark::State& state) {
  const auto& data = store_data();
  const std::vector<std::string> names = unknown_names();
  const size_t threads = static_cast<size_t>(state.range(0));
  size_t unresolved = 0;
  for (auto _ : state) {
    const auto matches = match_merchants(data, names, threads);
    unresolved = 0;
    for (const auto& m : matches) unresolved += m.match_method == MatchMethod::Unresolved;
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["names"] = static_cast<double>(names.size());
  state.counters["candidates"] = static_cast<double>(data.fuzzy.size());
  state.counters["unresolved"] = static_cast<double>(unresolved);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_match_unknown_names)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same names scored against every candidate in full, one thread; a slice of
// the names keeps the run short (items/s compares with the run above).
void BM_plain_scan(benchmark::State& state) {
  const auto& data = store_data();
  std::vector<std::string> names = unknown_names();
  names.resize(100);
  for (auto _ : state) {
    for (const std::string& name : names) {
      double best = 0.0;
      for (const std::string& candidate : data.index.names) best = std::max(best, fuzzy_score(name, candidate));
      benchmark::DoNotOptimize(best);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_plain_scan)->Unit(benchmark::kMillisecond)->UseRealTime();

MerchantStore& cached_store() {
  static MerchantStore store(MerchantStoreOptions{
      .data_dir = [] { return kiru::bench::scratch_home(); },
      .seed = [] { return kiru::Result<std::string>(Value(store_entries()).dump()); },
      .after_lookup_match = {},
  });
  return store;
}

// Lookups of names already in the match cache, spread over the benchmark's threads.
void BM_cached_lookup(benchmark::State& state) {
  MerchantStore& store = cached_store();
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    const auto entries = store_entries();
    for (size_t i = 0; i < 1000; ++i) t.push_back(entries[i * 5]["n"][0].get<std::string>());
    return t;
  }();
  if (state.thread_index() == 0) {
    for (const auto& t : texts) store.lookup(t);
  }
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.lookup(texts[i % texts.size()]));
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_cached_lookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return kiru::bench::run_in_scratch_home(argc, argv, "merchant-match"); }
