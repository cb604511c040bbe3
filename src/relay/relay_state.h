// The controller of the phone relay, registered once as managed state. Thread-safe
// only through `mutex`: hold it while starting, stopping or inspecting the relay.
#pragma once
#include <mutex>

namespace kiru::relay {

struct RelayState {
  std::mutex mutex;
  // Placeholder: the relay subsystem adds the slot holding the handle of the
  // running relay task (empty at start) here later. Guarded by mutex.
};

}  // namespace kiru::relay
