// Helpers for the shell tests: a temporary HOME, environment overrides, and a
// synchronous way to put one call through the dispatcher.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "shell/dispatcher.h"
#include "support/scratch_home.h"

namespace kiru::shell::testing {

using namespace commands;

// The scratch HOME (tests/support) of a shell test; path() is HOME.
class ShellHome : public test::ScratchHome {
 public:
  std::filesystem::path path() const { return home(); }
};

// Dispatches one call and waits for its answer (not-found answered as a host does).
inline Answer call_payload(const AppHandle& app, const Registry& registry, std::string name,
                           Payload payload) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  Call call{std::move(name), std::move(payload),
            Responder([promise](Answer a) { promise->set_value(std::move(a)); })};
  dispatch_or_reject(app, std::move(call), registry);
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return Answer::rejected("test: no answer within 30 s");
  }
  return future.get();
}

inline Answer call_command(const AppHandle& app, const Registry& registry, std::string name,
                           std::string_view args_json) {
  auto payload = json::parse(args_json);
  if (!payload) return Answer::rejected("test: arguments are not JSON");
  return call_payload(app, registry, std::move(name), Payload(std::move(*payload)));
}

}  // namespace kiru::shell::testing
