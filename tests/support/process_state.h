// Every process-wide state the core keeps between calls, reset at once so that a
// test starts as a new process would. A new store of process-wide state adds its
// reset here.
#pragma once

namespace kiru::test {

// Forgets the vault, the data directory, the store connection, the payee category
// cache and any pretended protection identity.
void reset_process_state();

}  // namespace kiru::test
