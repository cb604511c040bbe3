// What is worked out of the stored descriptions alone, kept with the stored rows
// in a long-lived process: the what-if and the analysis detect the recurring
// charges over those descriptions again and again, and the analysis matches
// their cleaned names.
#pragma once
#include <memory>
#include <vector>

#include "analytics/distinct_merchant_names.h"
#include "analytics/recurring_charges.h"
#include "store/transactions.h"

namespace kiru::analysis {

// The recurring detector's facts of the descriptions of `rows` (null: none),
// kept while that very list is the store's (store::KeptDerived).
std::shared_ptr<const analytics::RecurringDescriptions> kept_recurring_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows);

// The distinct descriptions of `list` (views into it) with their cleaned names
// (analytics::clean_distinct_descriptions).
analytics::CleanedDescriptions clean_descriptions_of(const std::vector<store::CachedTransaction>& list);

// The same of `rows`, kept the same way; null rows: none.
std::shared_ptr<const analytics::CleanedDescriptions> kept_cleaned_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows);

}  // namespace kiru::analysis
