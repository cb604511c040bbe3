// Merchant-name cleaning over 100,000 bank descriptions of the kinds banks send:
// card-network texts with store numbers and cities, processor prefixes, ACH
// descriptors, domains with billing words, and accented merchant names.
// Reports descriptions per second and heap allocations per description.
#include "analytics/name_cleaning.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "xorshift.h"

namespace {

// Initialised at compile time, so it is ready even for allocations made before main by other
// static objects.
std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts every heap allocation of the process; the benchmark reads the difference.
// GCC cannot see that these replace the global pair, hence the pragma.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  // Relaxed order is enough because only the total matters; no other data is handed between
  // threads through this counter.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc may return null for a size of zero, while operator new must return a usable pointer, so
  // an empty request becomes one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Memory now comes from malloc, so it has to go back through free. Both forms of delete are
// replaced to keep that pairing, whichever one the compiler calls.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Makes the same list for the same count in each run, with the eight kinds of text mixed at random
// so that neighbouring descriptions take different paths through the cleaning.
std::vector<std::string> make_descriptions(size_t count) {
  const char* const cities[] = {"AUSTIN TX",      "SEATTLE WA",  "ATLANTA GA",
                                "Minneapolis MN", "BROOKLYN NY", "DENVER CO"};
  const char* const merchants[] = {"WALMART",   "TARGET",       "STARBUCKS",        "HOME DEPOT",
                                   "SHELL OIL", "WHOLEFDS MKT", "Joe's Café & Bar", "CHIPOTLE"};
  std::vector<std::string> out;
  out.reserve(count);
  kiru::bench::XorShift random(0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < count; ++i) {
    const uint64_t r = random.next();
    const char* city = cities[r % 6];
    const char* merchant = merchants[(r >> 8) % 8];
    const unsigned store = static_cast<unsigned>((r >> 16) % 100000);
    switch ((r >> 40) % 8) {
      case 0:
        // The card number is padded to four digits and the reference to eleven. Store 45678, for
        // example, gives 45678 % 1231 = 131, written as 0131.
        out.push_back(fmt::format("CHECKCARD {:04} {} STORE {} {} {:011}", store % 1231, merchant,
                                  store, city, r % 100000000000ull));
        break;
      case 1:
        out.push_back(fmt::format("{} #{} {}", merchant, store, city));
        break;
      case 2:
        out.push_back(fmt::format("SQ *BLUE BOTTLE COFFEE {}", city));
        break;
      case 3:
        out.push_back(fmt::format("ACME CORP DES:PAYROLL ID:{} INDN:JANE DOE CO ID:{}", store,
                                  r % 1000000000ull));
        break;
      case 4:
        out.push_back(fmt::format("AMZN Mktp US*{:X}", r % 0xFFFFFFFFFull));
        break;
      case 5:
        // The one kind with no varying part, so the same text recurs throughout the list.
        out.push_back("NETFLIX.COM*MONTHLY");
        break;
      case 6:
        out.push_back(fmt::format("APPLE.COM/BILL 866-712-7753 {}", city));
        break;
      default:
        // The remainder plus one stays within 1 to 28, always a valid day in January: store 45678
        // gives 10 + 1, so 2024-01-11.
        out.push_back(fmt::format("POS DEBIT {} 2024-01-{:02} {}", merchant, store % 28 + 1, city));
        break;
    }
  }
  return out;
}

void BM_NormalizeMerchantName(benchmark::State& state) {
  // Built before the loop, so its own allocations are left out of the count.
  const auto descriptions = make_descriptions(100000);
  uint64_t allocations = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    // The counter covers the whole process, so the difference is taken around the inner loop
    // alone, which leaves out what the benchmark library allocates between iterations.
    const uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (const auto& d : descriptions) {
      auto name = kiru::analytics::normalize_merchant_name(d);
      bytes += name.size();
      benchmark::DoNotOptimize(name);
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(bytes);
  const auto processed = static_cast<int64_t>(state.iterations() * descriptions.size());
  state.SetItemsProcessed(processed);
  // An average over all iterations: 500,000 allocations in two passes over 100,000 descriptions
  // give 2.5. The buffer of a returned name counts too, if it needs one.
  state.counters["allocs_per_description"] =
      static_cast<double>(allocations) / static_cast<double>(processed);
}
BENCHMARK(BM_NormalizeMerchantName)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
