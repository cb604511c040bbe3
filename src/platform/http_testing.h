// For tests only: what http.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "platform/http.h"

namespace kiru::platform::http {

// How many trust anchors the process-wide system store holds (loaded on first use
// from libcurl's default CA bundle). For diagnostics.
size_t system_trust_anchor_count();

}  // namespace kiru::platform::http
