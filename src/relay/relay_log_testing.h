// For tests only: what relay_log.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "relay/relay_log.h"

namespace kiru::relay {

// Waits until every line handed to relay_log so far has been written (tests).
void flush_relay_log();

}  // namespace kiru::relay
