// The host's access decision per page call (a million decisions: allowed, refused,
// wrong window) and one whole build of the application context.
#include <array>
#include <string>

#include <benchmark/benchmark.h>

#include "context/app_context.h"

namespace {

namespace webview = kiru::platform::webview;

const webview::EmbeddedAssetSet NO_ASSETS{};

struct Call {
  std::string name;
  webview::Caller caller;
};

const std::array<Call, 4> CALLS = {{
    {"plugin:window|set_title", {"main", "main", std::nullopt}},   // allowed
    {"plugin:app|version", {"main", "main", std::nullopt}},        // allowed, two entries
    {"plugin:os|hostname", {"main", "main", std::nullopt}},        // refused: no key
    {"plugin:window|set_title", {"other", "other", std::nullopt}}, // refused: wrong window
}};

void BM_million_decisions(benchmark::State& state) {
  kiru::context::AppContext context = kiru::context::build_app_context(NO_ASSETS).value();
  const webview::CommandAuthority& authority = context.authority;
  constexpr int DECISIONS = 1'000'000;
  for (auto _ : state) {
    for (int i = 0; i < DECISIONS; ++i) {
      const Call& c = CALLS[static_cast<size_t>(i) % CALLS.size()];
      benchmark::DoNotOptimize(authority.decide(c.name, c.caller));
    }
  }
  state.SetItemsProcessed(state.iterations() * DECISIONS);
}
BENCHMARK(BM_million_decisions)->Unit(benchmark::kMillisecond);

void BM_build_app_context(benchmark::State& state) {
  for (auto _ : state) {
    auto context = kiru::context::build_app_context(NO_ASSETS);
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_build_app_context)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
