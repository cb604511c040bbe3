// Every process-wide state the core keeps between calls, reset at once so that a
// test starts as a new process would. A new process-wide state registers its reset
// beside itself (common/process_state.h); nothing here needs to change.
#pragma once

namespace kiru::test {

// Forgets every registered state of the libraries this program links: the vault,
// the data directory, the store connection, the payee category cache, any pretended
// protection identity, ...
void reset_process_state();

}  // namespace kiru::test
