// A relay task body for tests: records each run's token, then waits for its stop
// and records that it saw it. Shared by reference with the running thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "relay/relay_state.h"

namespace kiru::relay::testing {

class RecordingBody {
 public:
  RelayTaskBody body() {
    return [state = state_](std::string token, std::stop_token stop) {
      {
        std::lock_guard lock(state->m);
        state->tokens.push_back(std::move(token));
        state->changed.notify_all();
      }
      std::unique_lock lock(state->m);
      state->changed.wait(lock, stop, [] { return false; });
      ++state->stops_seen;
      state->changed.notify_all();
    };
  }
  // Waits up to two seconds for `n` runs to have started; their tokens.
  std::vector<std::string> wait_runs(size_t n) {
    std::unique_lock lock(state_->m);
    state_->changed.wait_for(lock, std::chrono::seconds(2),
                             [&] { return state_->tokens.size() >= n; });
    return state_->tokens;
  }
  // Waits up to two seconds for `n` runs to have seen their stop.
  bool wait_stops(int n) {
    std::unique_lock lock(state_->m);
    return state_->changed.wait_for(lock, std::chrono::seconds(2),
                                    [&] { return state_->stops_seen >= n; });
  }

 private:
  struct State {
    std::mutex m;
    std::condition_variable_any changed;
    std::vector<std::string> tokens;
    int stops_seen = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace kiru::relay::testing
