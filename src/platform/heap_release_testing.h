// For tests only: what heap_release.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "platform/heap_release.h"

namespace kiru::platform {

// Whether the process rests with huge pages off (tests).
bool huge_pages_resting();

// How many releases have run (tests wait for one).
size_t releases_run();

}  // namespace kiru::platform
