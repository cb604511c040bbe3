// The merchant profile record: what the program knows about one merchant, its
// products, and the strict reader of the full-key JSON form (an object keyed by
// the field names, or an array in field order). Plain values and pure functions;
// safe to use from any thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::merchants {

enum class BillingFrequency { Daily, Weekly, BiWeekly, Monthly, Quarterly, Annual, Irregular };

enum class MerchantClassification { Cancellable, NonCancellable, Fee, Income, Transfer };

// "daily", "weekly", "bi_weekly", "monthly", "quarterly", "annual", "irregular".
std::string_view billing_frequency_text(BillingFrequency f);
// The value of an exact text form; nullopt for any other text (case counts).
std::optional<BillingFrequency> billing_frequency_from_text(std::string_view text);

// "cancellable", "non_cancellable", "fee", "income", "transfer".
std::string_view classification_text(MerchantClassification c);
std::optional<MerchantClassification> classification_from_text(std::string_view text);

struct ProductInfo {
  std::string product_type;
  MerchantClassification classification = MerchantClassification::Cancellable;
  std::string typical_category;
  bool is_recurring = false;
  bool cancellable = false;

  bool operator==(const ProductInfo&) const = default;
};

// Field order matters: it is the order of the positional JSON form.
struct MerchantProfile {
  std::string merchant_name;
  std::string merchant_type;
  std::string display_category;
  std::string functional_group;
  std::string domain;
  std::string display_name;
  std::unordered_map<std::string, ProductInfo> products;
  bool is_essential = false;
  std::string source;
  float confidence = 0.0f;
  std::string updated_at;
  std::vector<std::string> aliases;
  std::vector<std::string> abbreviations;
  std::vector<std::string> prefix_patterns;
  std::optional<BillingFrequency> billing_frequency;
  std::optional<std::string> amount_variability;
  std::optional<double> typical_amount_min;
  std::optional<double> typical_amount_max;
  bool could_be_transfer = false;
  bool could_be_payroll = false;
  bool processor_masks_merchant = false;
  bool has_location_noise = false;
  bool needs_user_confirmation = false;

  bool operator==(const MerchantProfile&) const = default;
};

// Reads a full-key record. Every value is taken exactly as it stands (no trimming,
// no range checks); one value of the wrong type fails the whole record. The error
// text says which key is missing or what was found instead.
Result<MerchantProfile> read_merchant_profile(const json::Value& v);

// Reads one product: an object with all five members, or an array of exactly five.
Result<ProductInfo> read_product_info(const json::Value& v);

}  // namespace kiru::merchants
