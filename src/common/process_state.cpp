/*
 * Keeps one mutex-guarded list of callback pairs, filled through add and run in order of
 * registration by reset_all and release_all.
 */
#include "common/process_state.h"
#include "common/process_state_testing.h"

#include <mutex>
#include <utility>
#include <vector>

namespace kiru::process_state {

namespace {

struct Registry {
  std::mutex mu;
  std::vector<std::pair<Reset, Reset>> entries;
};

// Built on first call, so add works from static initialisers in whatever order they run.
Registry& registry() {
  static Registry r;
  return r;
}

// Returns a copy, so callbacks run without the mutex held and may themselves call add.
std::vector<std::pair<Reset, Reset>> registered() {
  std::lock_guard lock(registry().mu);
  return registry().entries;
}

}  // namespace

bool add(Reset reset, Reset release) {
  std::lock_guard lock(registry().mu);
  registry().entries.emplace_back(reset, release);
  return true;
}

void reset_all() {
  for (const auto& [reset, release] : registered()) reset();
}

void release_all() {
  for (const auto& [reset, release] : registered()) {
    if (release) release();
  }
}

}  // namespace kiru::process_state
