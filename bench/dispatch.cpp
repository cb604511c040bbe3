// One page call through the dispatcher, end to end: the name's look-up, the three
// named arguments taken from the payload and converted, the handler as a task on
// the runtime, its JSON answer back to the caller. The handler itself does no work
// beyond echoing its arguments, so the figure is the dispatcher's own cost.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/json.h"
#include "commands/app_handle.h"
#include "commands/call.h"
#include "commands/registry.h"
#include "shell/dispatcher.h"

namespace {

using namespace kiru;

Result<json::Value> echo_rule(std::string conditions, std::string actions,
                              std::optional<std::string> stage) {
  return json::Value{{"conditions", std::move(conditions)},
                     {"actions", std::move(actions)},
                     {"stage", stage ? json::Value(std::move(*stage)) : json::Value(nullptr)}};
}

const commands::Registry& bench_registry() {
  static const commands::Registry r = [] {
    commands::Registry reg;
    reg.set<"category_rules_create", &echo_rule>();
    return reg;
  }();
  return r;
}

const json::Value& three_arguments() {
  static const json::Value args = {
      {"conditions_json", R"([{"field":"description","op":"contains","value":"CAFE"}])"},
      {"actions_json", R"([{"type":"set_category","value":"Dining"}])"},
      {"stage", "post"}};
  return args;
}

// The caller sleeps on a future until the worker answers, as `kiru invoke` does:
// the figure includes waking the caller's thread.
void BM_DispatchThreeArgumentCommand(benchmark::State& state) {
  const commands::Registry& registry = bench_registry();
  commands::AppHandle app;
  size_t answered = 0;
  for (auto _ : state) {
    // Shared, as in `kiru invoke`: the worker may still be inside set_value when get returns.
    auto done = std::make_shared<std::promise<commands::Answer>>();
    std::future<commands::Answer> answer = done->get_future();
    commands::Call call{"category_rules_create", three_arguments(),
                        commands::Responder(
                            [done](commands::Answer a) { done->set_value(std::move(a)); })};
    shell::dispatch_or_reject(app, std::move(call), registry);
    commands::Answer a = answer.get();
    answered += a.ok ? a.text.size() : 0;
  }
  if (answered == 0) state.SkipWithError("the command was rejected");
  benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_DispatchThreeArgumentCommand)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
