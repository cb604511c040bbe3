// Selecting stored transactions by the start of their date text: a "YYYY-MM" key
// picks one calendar month, "YYYY-" one year. Pure; safe from any thread.
#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "store/transactions.h"

namespace kiru::analytics {

// Copies of the rows whose `date` begins with `prefix` (byte for byte), in their
// given order; empty when none does.
std::vector<store::CachedTransaction> transactions_with_date_prefix(
    std::span<const store::CachedTransaction> transactions, std::string_view prefix);

}  // namespace kiru::analytics
