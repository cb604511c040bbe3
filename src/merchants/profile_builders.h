// Merchant profiles from outside sources: one item of the model's classification
// reply, one record of the community exchange; plus the text of a billing frequency
// and the newest update time of the stored entries. Both builders bound what they
// read (see outside_profile.h). Pure except for reading the clock; thread-safe.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "merchants/profile.h"

namespace kiru::merchants {

// The profile of `merchant_name` described by model reply `item` (source "agent",
// no update time). Missing or mistyped members take their defaults; never fails.
MerchantProfile profile_from_llm_item(std::string_view merchant_name, const json::Value& item);

// A community record read strictly when it is a full record, else leniently
// (source "community"). nullopt when it has no non-blank "merchant_name".
std::optional<MerchantProfile> profile_from_json(const json::Value& record);

// The frequency's text as a JSON string ("bi_weekly", ...).
json::Value billing_frequency_str(BillingFrequency f);

// The greatest non-blank "u" text of `entries` (byte order, as stored), or "".
std::string latest_profile_update(std::span<const json::Value> entries);

}  // namespace kiru::merchants
