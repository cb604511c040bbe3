// Spending categories from merchant profiles: the profile's own category mapped onto
// the category list, then corrected by phrases of the bank description. Pure
// except categorize_by_merchant, which looks the merchant up; all thread-safe.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kiru::merchants {

class MerchantStore;

// "Health" -> "Health & Medical", "Charity" -> "Charity & Gifts", "Government" ->
// "Tax", "Software & Tech" -> "Software & Subscriptions", "Auto & Transport" ->
// "Transportation"; "Financial" by the lower-cased merchant type, else by words
// of the lower-cased functional group; anything else unchanged.
std::string map_merchant_category(std::string_view display_category, std::string_view merchant_type,
                                  std::string_view functional_group);

// `category`, or the one that collection, payroll, card- or bill-payment and
// own-account transfer phrases of the upper-cased description (and a counterparty
// naming a collection) call for.
std::string adjust_category_by_description(std::string_view category, std::string_view description,
                                           std::string_view counterparty);

// The category of the merchant `merchant` looks up to in `store`, adjusted by the
// transaction's description and counterparty; none when no profile is found.
std::optional<std::string> categorize_by_merchant(MerchantStore& store, std::string_view merchant,
                                                  std::string_view description, std::string_view counterparty);
// The same on the process-wide store.
std::optional<std::string> categorize_by_merchant(std::string_view merchant, std::string_view description,
                                                  std::string_view counterparty);

}  // namespace kiru::merchants
