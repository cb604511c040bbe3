/*
 * Reduces a merchant profile to the fields that recurring-charge detection reads, and wraps the
 * store's lookup in a callable that does so for each key, passing a miss on as nullopt.
 */
#include "merchants/recurring_lookup.h"

#include <algorithm>

#include "merchants/merchant_store.h"

namespace kiru::merchants {

analytics::RecurringProfile recurring_profile_of(const MerchantProfile& profile) {
  analytics::RecurringProfile out;
  out.display_name = profile.display_name;
  out.display_category = profile.display_category;
  out.functional_group = profile.functional_group;
  out.merchant_type = profile.merchant_type;
  out.is_essential = profile.is_essential;
  out.has_recurring_product = std::any_of(profile.products.begin(), profile.products.end(),
                                          [](const auto& product) { return product.second.is_recurring; });
  // The map is unordered, so with several products the one begin() yields is unspecified and may
  // change as products are added. With no products the field keeps its default.
  if (!profile.products.empty()) out.first_product_cancellable = profile.products.begin()->second.cancellable;
  return out;
}

analytics::RecurringProfileLookup recurring_profile_lookup(MerchantStore& store) {
  // Captures the store by reference, so each call sees the store's current contents.
  return [&store](std::string_view key) -> std::optional<analytics::RecurringProfile> {
    auto profile = store.lookup(key);
    if (!profile) return std::nullopt;
    return recurring_profile_of(*profile);
  };
}

analytics::RecurringProfileLookup recurring_profile_lookup() { return recurring_profile_lookup(MerchantStore::instance()); }

}  // namespace kiru::merchants
