// For tests only: what classified_snapshot.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "analysis/classified_snapshot.h"

namespace kiru::analysis {

// classify_snapshot(...).value().
json::Value build_classified_snapshot(std::span<const json::Value> records,
                                      const json::Value& profiles,
                                      std::span<const json::Value> income,
                                      std::span<const json::Value> recurring,
                                      const store::TxIntelligenceMap& intel);

// Tests: the fewest records one scan run takes (runs go on threads of their
// own, at most four); gives the one before.
size_t set_snapshot_scan_run_records_for_tests(size_t records);

}  // namespace kiru::analysis
