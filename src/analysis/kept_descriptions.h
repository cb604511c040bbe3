// What the recurring detector works out of the stored descriptions, kept with
// the stored rows in a long-lived process: the what-if and the analysis detect
// the recurring charges over those descriptions again and again.
#pragma once
#include <memory>
#include <vector>

#include "analytics/recurring_charges.h"
#include "store/transactions.h"

namespace kiru::analysis {

// The recurring detector's facts of the descriptions of `rows` (null: none),
// kept while that very list is the store's (store::KeptDerived).
std::shared_ptr<const analytics::RecurringDescriptions> kept_recurring_descriptions(
    const std::shared_ptr<const std::vector<store::CachedTransaction>>& rows);

}  // namespace kiru::analysis
