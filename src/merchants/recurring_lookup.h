// The merchant profiles that the recurring-charge detection reads, taken from the
// merchant store. Thread-safe: lookups go through the store's own locks.
#pragma once
#include "analytics/recurring_charges.h"
#include "merchants/profile.h"

namespace kiru::merchants {

class MerchantStore;

// What the detection reads of `profile`; the first product is the first the
// products map yields.
analytics::RecurringProfile recurring_profile_of(const MerchantProfile& profile);

// A lookup through `store`'s lookup() (the match cache included). The store must
// outlive the lookup.
analytics::RecurringProfileLookup recurring_profile_lookup(MerchantStore& store);
// The same over the process-wide store (lookup_merchant).
analytics::RecurringProfileLookup recurring_profile_lookup();

}  // namespace kiru::merchants
