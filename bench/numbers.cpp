// Strict number reading and shortest writing on typical transaction amounts.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "common/numbers.h"

namespace {

// Covers both signs, a whole number without a point, a leading plus and an exponent, so that one
// pass takes the different branches of the reader.
const std::vector<std::string> AMOUNT_TEXTS = {"-12.50", "1234.56", "0.99", "-250", "15000.00",
                                               "+3.1415", "1e3", "-0.01"};
// The sum 0.1 + 0.2 is not exactly 0.3 and needs 17 digits to read back unchanged, while the last
// two values are far outside the range of ordinary amounts.
const std::vector<double> AMOUNTS = {-12.5, 1234.56, 0.99, -250.0, 15000.0, 0.1 + 0.2, 1e21, 1e-7};

void BM_parse_f64(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : AMOUNT_TEXTS) {
      benchmark::DoNotOptimize(kiru::numbers::parse_f64(text));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(AMOUNT_TEXTS.size()));
}
BENCHMARK(BM_parse_f64);

void BM_parse_f64_rejects(benchmark::State& state) {
  // Each text breaks the number format in its own way: a leading blank, a comma, a hex prefix, an
  // exponent without digits, letters, and a second point found only near the end.
  const std::vector<std::string> bad = {" 12.50", "12,50", "0x1F", "1e", "abc", "12.5.0"};
  for (auto _ : state) {
    for (const auto& text : bad) {
      benchmark::DoNotOptimize(kiru::numbers::parse_f64(text));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(bad.size()));
}
BENCHMARK(BM_parse_f64_rejects);

void BM_format_shortest(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : AMOUNTS) {
      benchmark::DoNotOptimize(kiru::numbers::format_shortest(v));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(AMOUNTS.size()));
}
BENCHMARK(BM_format_shortest);

// With two decimals 1e-7 keeps none of its digits, while 1e21 needs 22 before the point.
void BM_format_fixed_2(benchmark::State& state) {
  for (auto _ : state) {
    for (double v : AMOUNTS) {
      benchmark::DoNotOptimize(kiru::numbers::format_fixed(v, 2));
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(AMOUNTS.size()));
}
BENCHMARK(BM_format_fixed_2);

}  // namespace

BENCHMARK_MAIN();
