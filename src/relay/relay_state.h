// The controller of the phone relay, registered once as managed state. Thread-safe
// only through `mutex`: hold it while starting, stopping or inspecting the relay.
#pragma once
#include <mutex>
#include <optional>
#include <stop_token>

namespace kiru::relay {

// The handle of a running relay task: its thread runs detached and watches the
// stop token, so stopping only asks it to end and never waits for it.
struct RelayTaskHandle {
  std::stop_source stop;
};

struct RelayState {
  std::mutex mutex;
  // The running relay task; empty at start and after a stop. Guarded by mutex.
  std::optional<RelayTaskHandle> task;
};

// Takes the handle out of `slot` (the caller holds the RelayState lock); when
// there was one, requests its stop and logs "[MobileRelay] relay task stopped".
// Then, in every case, removes "relay_token.json" from the data directory when it
// exists, ignoring errors. Returns whether a task was held.
bool stop_relay_task(std::optional<RelayTaskHandle>& slot);

}  // namespace kiru::relay
