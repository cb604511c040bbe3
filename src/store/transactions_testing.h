// For tests only: what transactions.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/transactions.h"

namespace kiru::store {

// Tests: the smallest table (by rowid span) that get_all_cached_transactions
// reads in slices on several connections at once; gives the one before.
size_t set_sliced_read_min_rows_for_tests(size_t rows);

}  // namespace kiru::store
