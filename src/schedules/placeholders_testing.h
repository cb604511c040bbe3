// For tests only: what placeholders.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "schedules/placeholders.h"

namespace kiru::schedules {

// The 36 placeholder commands.
std::span<const PlaceholderCommand> placeholder_commands();

}  // namespace kiru::schedules
