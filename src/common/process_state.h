// The process-wide states the core keeps between calls (cached connections, loaded
// files, resolved folders), each registered beside its state with a reset, so that a
// test can start as a new process would. Safe to use from several threads.
#pragma once

namespace kiru::process_state {

using Reset = void (*)();

// Registers the reset of one state; `release` (when given) lets go of what another
// process would need to open the same files. Returns true, for use in a static
// initialiser beside the state.
bool add(Reset reset, Reset release = nullptr);

}  // namespace kiru::process_state
