// One page call through the dispatcher, end to end: the name's look-up, the three
// named arguments taken from the payload and converted, the handler as a task on
// the runtime, its JSON answer back to the caller. The handler itself does no work
// beyond echoing its arguments, so the figure is the dispatcher's own cost.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "common/json.h"
#include "shell/app_handle.h"
#include "shell/call.h"
#include "shell/dispatcher.h"
#include "shell/registry.h"

namespace {

using namespace kiru;

Result<json::Value> echo_rule(std::string conditions, std::string actions,
                              std::optional<std::string> stage) {
  return json::Value{{"conditions", std::move(conditions)},
                     {"actions", std::move(actions)},
                     {"stage", stage ? json::Value(std::move(*stage)) : json::Value(nullptr)}};
}

const shell::Registry& bench_registry() {
  static const shell::Registry r = [] {
    shell::Registry reg;
    reg.set<"category_rules_create", &echo_rule>();
    return reg;
  }();
  return r;
}

void BM_DispatchThreeArgumentCommand(benchmark::State& state) {
  const shell::Registry& registry = bench_registry();
  shell::AppHandle app;
  const json::Value args = {{"conditions_json", R"([{"field":"description","op":"contains","value":"CAFE"}])"},
                            {"actions_json", R"([{"type":"set_category","value":"Dining"}])"},
                            {"stage", "post"}};
  size_t answered = 0;
  for (auto _ : state) {
    // Shared, as in `kiru invoke`: the worker may still be inside set_value when get returns.
    auto done = std::make_shared<std::promise<shell::Answer>>();
    std::future<shell::Answer> answer = done->get_future();
    shell::Call call{"category_rules_create", args,
                     shell::Responder([done](shell::Answer a) { done->set_value(std::move(a)); })};
    shell::dispatch_or_reject(app, std::move(call), registry);
    shell::Answer a = answer.get();
    answered += a.ok ? a.text.size() : 0;
  }
  if (answered == 0) state.SkipWithError("the command was rejected");
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchThreeArgumentCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
