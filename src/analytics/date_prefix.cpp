/*
 * Filters rows in one linear pass by comparing the start of the date text; an empty prefix matches
 * every row.
 */
#include "analytics/date_prefix.h"

namespace kiru::analytics {

std::vector<store::CachedTransaction> transactions_with_date_prefix(
    std::span<const store::CachedTransaction> transactions, std::string_view prefix) {
  std::vector<store::CachedTransaction> out;
  for (const auto& tx : transactions) {
    if (tx.date.view().starts_with(prefix)) out.push_back(tx);
  }
  return out;
}

}  // namespace kiru::analytics
