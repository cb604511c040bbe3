// For tests only: what process_state.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "common/process_state.h"

namespace kiru::process_state {

// Runs every registered release.
void release_all();

// Runs every registered reset.
void reset_all();

}  // namespace kiru::process_state
