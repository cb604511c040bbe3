// For tests only: what vault_sync_transport.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "cloud/vault_sync_transport.h"

namespace kiru::cloud {

// Tests: the request time-out in place of 15 s (nullopt: back to 15 s).
void set_vault_sync_timeout_for_tests(std::optional<std::chrono::milliseconds> timeout);

}  // namespace kiru::cloud
