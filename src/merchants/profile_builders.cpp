/*
 * Turns loosely shaped JSON into merchant profiles, reading member by member with fallbacks so
 * that one bad member does not cost the whole record. Each lenient read fills the plain members
 * first, derives a single product named "default" from them, and hands the finished profile to
 * confine_outside_profile last. Community records get a try at the strict reader before that, and
 * a record it accepts keeps its own products, source and update time up to the same confining
 * step. The remaining functions serve stored entries: the text of a frequency and the newest "u"
 * time.
 */
#include "merchants/profile_builders.h"

#include <vector>

#include "common/text.h"
#include "common/time.h"
#include "merchants/outside_profile.h"

namespace kiru::merchants {
namespace {

using json::Value;

// Zero and negative amounts count as unknown, and so does NaN, because it fails the comparison:
// 12.5 is kept, 0 and -3 give nullopt.
std::optional<double> positive_number(const Value& obj, std::string_view key) {
  auto n = json::opt_number(obj, key);
  if (n && *n > 0) return n;
  return std::nullopt;
}

std::optional<float> opt_f32(const Value& obj, std::string_view key) {
  auto n = json::opt_number(obj, key);
  if (!n) return std::nullopt;
  return static_cast<float>(*n);
}

// The community rule: the merchant type decides before the essential flag.
MerchantClassification community_classification(std::string_view merchant_type, bool essential,
                                                 bool cancellable) {
  // These type checks come first, so a "fee" that is also essential is still Fee. Other types such
  // as "other" fall through to the flags.
  if (merchant_type == "fee") return MerchantClassification::Fee;
  if (merchant_type == "income" || merchant_type == "payroll") return MerchantClassification::Income;
  if (merchant_type == "transfer") return MerchantClassification::Transfer;
  // Either flag is enough: an essential merchant is NonCancellable even when its record says
  // cancellable is true.
  if (essential || !cancellable) return MerchantClassification::NonCancellable;
  return MerchantClassification::Cancellable;
}

}  // namespace

MerchantProfile profile_from_llm_item(std::string_view merchant_name, const Value& item) {
  MerchantProfile p;
  p.merchant_name = std::string(merchant_name);
  p.merchant_type = json::get_string(item, "merchant_type", "other");
  p.display_category = json::get_string(item, "display_category", "Uncategorized");
  p.is_essential = json::get_bool(item, "is_essential");
  const bool recurring = json::get_bool(item, "is_recurring");
  // The fallback is the opposite of is_essential, so that member has to be read first: an
  // essential item without "cancellable" gets false, a non-essential one true.
  const bool cancellable = json::get_bool(item, "cancellable", !p.is_essential);
  // A text that matches no classification becomes Cancellable. The cancellable flag is not
  // consulted here, so the two can differ within one product.
  const MerchantClassification classification =
      classification_from_text(json::get_string(item, "classification")).value_or(MerchantClassification::Cancellable);
  p.functional_group = json::get_string(item, "functional_group");
  p.domain = json::get_string(item, "domain");
  p.display_name = json::get_string(item, "display_name", merchant_name);
  p.aliases = json::string_elements(item, "aliases");
  p.abbreviations = json::string_elements(item, "abbreviations");
  p.prefix_patterns = json::string_elements(item, "prefix_patterns");
  // An unknown frequency text leaves the field empty, the same as a missing member, since the
  // conversion itself returns nullopt.
  if (auto bf = json::opt_string(item, "billing_frequency")) p.billing_frequency = billing_frequency_from_text(*bf);
  p.amount_variability = json::opt_string(item, "amount_variability");
  p.typical_amount_min = positive_number(item, "typical_amount_min");
  p.typical_amount_max = positive_number(item, "typical_amount_max");
  p.could_be_transfer = json::get_bool(item, "could_be_transfer");
  p.could_be_payroll = json::get_bool(item, "could_be_payroll");
  p.processor_masks_merchant = json::get_bool(item, "processor_masks_merchant");
  p.has_location_noise = json::get_bool(item, "has_location_noise");
  p.needs_user_confirmation = json::get_bool(item, "needs_user_confirmation");
  p.confidence = opt_f32(item, "confidence").value_or(0.8f);
  p.source = "agent";
  // The product takes copies of the type and category, so it has to be added after both are set
  // and before the profile is confined.
  p.products.emplace("default", ProductInfo{
                                    .product_type = p.merchant_type,
                                    .classification = classification,
                                    .typical_category = p.display_category,
                                    .is_recurring = recurring,
                                    .cancellable = cancellable,
                                });
  confine_outside_profile(p);
  return p;
}

std::optional<MerchantProfile> profile_from_json(const Value& record) {
  // One mistyped value fails the strict read as a whole, and the record then gets the lenient read
  // below. That second read ignores any "products" member and builds its own default product.
  if (auto strict = read_merchant_profile(record)) {
    confine_outside_profile(*strict);
    return std::move(*strict);
  }

  auto raw_name = json::opt_string(record, "merchant_name");
  if (!raw_name) return std::nullopt;
  // The trimmed name is copied into its own string because it is also the fallback for
  // display_name. A name of blanks alone ends the read here.
  const std::string name(text::trim(*raw_name));
  if (name.empty()) return std::nullopt;

  MerchantProfile p;
  p.merchant_name = name;
  p.merchant_type = json::get_string(record, "merchant_type", "other");
  p.display_category = json::get_string(record, "display_category", "Uncategorized");
  p.functional_group = json::get_string(record, "functional_group");
  p.domain = json::get_string(record, "domain");
  p.display_name = json::get_string(record, "display_name", name);
  p.is_essential = json::get_bool(record, "is_essential");
  const bool recurring = json::get_bool(record, "is_recurring");
  const bool cancellable = json::get_bool(record, "cancellable", !p.is_essential);
  // Community records without a confidence start at 0.9, above the 0.8 used for model replies.
  p.confidence = opt_f32(record, "confidence").value_or(0.9f);
  // The full key wins over the compact "u". With neither present the record is stamped with the
  // current local time, so reading the same record twice can give different profiles.
  if (auto at = json::opt_string(record, "updated_at")) {
    p.updated_at = std::move(*at);
  } else if (auto u = json::opt_string(record, "u")) {
    p.updated_at = std::move(*u);
  } else {
    p.updated_at = time::local_datetime_t(time::now());
  }
  p.source = "community";
  p.products.emplace("default", ProductInfo{
                                    .product_type = p.merchant_type,
                                    .classification = community_classification(p.merchant_type, p.is_essential,
                                                                               cancellable),
                                    .typical_category = p.display_category,
                                    .is_recurring = recurring,
                                    .cancellable = cancellable,
                                });
  confine_outside_profile(p);
  return p;
}

Value billing_frequency_str(BillingFrequency f) { return Value(std::string(billing_frequency_text(f))); }

std::string latest_profile_update(std::span<const Value> entries) {
  // Points into the texts held by the entries, so a string is copied just once, on return. The
  // strict comparison keeps the first of equal texts, and the winner is returned untrimmed. Byte
  // order matches time order as long as the texts share one fixed-width format: "2024-05-01" sorts
  // before "2024-11-01".
  const std::string* newest = nullptr;
  for (const Value& entry : entries) {
    const Value* u = json::find(entry, "u");
    if (u == nullptr || !u->is_string()) continue;
    const std::string& text = u->get_ref<const std::string&>();
    if (text::trim(text).empty()) continue;
    if (newest == nullptr || *newest < text) newest = &text;
  }
  return newest ? *newest : std::string();
}

}  // namespace kiru::merchants
