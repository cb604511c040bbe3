/*
 * Fills a presized vector slice by slice on several threads; each slice writes only its own
 * elements and reads the map, so no lock is needed, and unmatched records stay null.
 */
#include "analytics/intelligence_rows.h"

#include <string>

#include "analytics/distinct_merchant_names.h"
#include "analytics/record_fields.h"

namespace kiru::analytics {

IntelligenceRows intelligence_rows_of(std::span<const RecordFields> records, const store::TxIntelligenceMap& intel) {
  IntelligenceRows rows(records.size(), nullptr);
  in_description_slices(records.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const auto found = intel.find(records[i].id);
      if (found != intel.end()) rows[i] = &found->second;
    }
  });
  return rows;
}

}  // namespace kiru::analytics
