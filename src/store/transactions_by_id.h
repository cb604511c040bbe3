// Stored transactions read by id, for callers that need a few thousand rows of
// a large store. Thread-safe: one locked read.
#pragma once
#include <string>
#include <vector>

#include "store/transactions.h"

namespace kiru::store {

// The stored transactions among `ids`, each once, in no set order, read as
// get_cached_transaction reads one (rows that cannot be read are skipped). A
// damaged database file throws StoreError.
std::vector<CachedTransaction> get_cached_transactions_by_ids(const std::vector<std::string>& ids);

}  // namespace kiru::store
