// For tests only: what cached_results.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/cached_results.h"

namespace kiru::store {

// The writers of cached_results.h with the payload as a value, and the snapshot's
// reader that parses it.
Status save_classified_snapshot(std::string_view tx_fingerprint, const json::Value& payload);
Status save_cached_analysis(std::string_view cache_key, const json::Value& payload);
std::optional<ClassifiedSnapshot> get_classified_snapshot();

}  // namespace kiru::store
