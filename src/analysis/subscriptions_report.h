// The subscriptions answer of the question engine: charges that come back from one
// merchant at a steady price, or that sit in a subscription-like category, as a
// Markdown table with monthly and yearly totals. A pure function over the caller's
// list; safe from any thread.
#pragma once
#include <span>
#include <string>

#include "analytics/recurring_charges.h"
#include "store/transactions.h"

namespace kiru::analysis {

// The Markdown answer: one row per merchant (analytics::recurring_merchant_key of
// the description's cleaned name; the groups of one merchant written in several
// ways joined by analytics::join_merchant_groups, and then named by the profile's
// display name) with at least two negative amounts whose spread (max - min) /
// max is below 0.35, or whose first charge's category is "Software &
// Subscriptions", "Entertainment", "Utilities", "Insurance" or "Health & Wellness",
// and which analytics::is_cancellable_charge takes for a subscription (with the
// profile that names the merchant, if any); largest mean charge first, merchants
// of equal cost in the order they first appear.
// "No recurring subscriptions detected in your transaction history." when no row
// is kept. Amount texts that do not read as numbers are skipped; money moved
// between the user's own accounts (transaction type "transfer") is left out.
std::string recurring_subscriptions_report(std::span<const store::CachedTransaction> transactions,
                                           const analytics::RecurringProfileLookup& lookup);
// The same with the merchant store's profiles.
std::string recurring_subscriptions_report(std::span<const store::CachedTransaction> transactions);

}  // namespace kiru::analysis
