// The stored intelligence row of each record, looked up once for a run that
// reads the rows of the same records several times (each look-up hashes an id).
#pragma once
#include <span>
#include <vector>

#include "store/intelligence.h"

namespace kiru::analytics {

struct RecordFields;

// Index for index with the records: the row stored under the record's id (an
// empty id too), or null. The rows point into the map, which must outlive them
// and stay unchanged while they are read.
using IntelligenceRows = std::vector<const store::TxClassification*>;

// Looked up in slices on threads of their own.
IntelligenceRows intelligence_rows_of(std::span<const RecordFields> records, const store::TxIntelligenceMap& intel);

}  // namespace kiru::analytics
