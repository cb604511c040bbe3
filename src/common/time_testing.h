// For tests only: what time.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "common/time.h"

namespace kiru::time {

// A fixed instant, for tests: set_clock([]{ return t; }).
void set_fixed_now(SysTime t);

}  // namespace kiru::time
