/*
 * Passes a test's reset on to the core's registry of resets.
 */
#include "support/process_state.h"

#include "common/process_state.h"
#include "common/process_state_testing.h"

namespace kiru::test {

void reset_process_state() { process_state::reset_all(); }

}  // namespace kiru::test
