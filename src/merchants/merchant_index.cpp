/*
 * Turns short-keyed JSON merchant entries into profiles and files them under the keys that
 * matching searches. The builder reads one entry at a time, takes the first name that survives
 * cleaning as the canonical key, and points the entry's aliases, abbreviations and prefix patterns
 * at that key. Entries without a usable name are passed over silently. Patterns are sorted once,
 * after the last entry.
 */
#include "merchants/merchant_index.h"

#include <algorithm>
#include <string_view>

#include "analytics/name_cleaning.h"
#include "common/text.h"

namespace kiru::merchants {
namespace {

using json::Value;

bool is_model_source(std::string_view source) { return source == "llm" || source == "agent"; }

// The order of the tests decides: an essential entry of type "fee" is NonCancellable, not Fee, and
// the cancellable flag counts only when no earlier test has matched.
MerchantClassification entry_classification(bool essential, std::string_view merchant_type, bool cancellable) {
  if (essential) return MerchantClassification::NonCancellable;
  if (merchant_type == "fee") return MerchantClassification::Fee;
  if (merchant_type == "income") return MerchantClassification::Income;
  if (merchant_type == "transfer") return MerchantClassification::Transfer;
  return cancellable ? MerchantClassification::Cancellable : MerchantClassification::NonCancellable;
}

// Unlike names, aliases and patterns skip the merchant-name cleaning. A blank text trims to an
// empty key, which the callers drop.
std::string index_key(std::string_view text) { return std::string(text::trim(text::ascii_upper(text))); }

}  // namespace

std::optional<MerchantProfile> read_compact_entry(const Value& entry) {
  const Value* names = json::find(entry, "n");
  if (names == nullptr || !names->is_array() || names->empty()) return std::nullopt;
  const Value& first = names->front();
  if (!first.is_string() || first.get_ref<const std::string&>().empty()) return std::nullopt;

  MerchantProfile p;
  // Keeps the first name as written, while the index files the profile under its cleaned form.
  p.merchant_name = first.get<std::string>();
  p.functional_group = json::get_string(entry, "fg");
  p.display_category = json::get_string(entry, "dc", "Uncategorized");
  p.merchant_type = json::get_string(entry, "mt", "other");
  p.domain = json::get_string(entry, "d");
  p.display_name = json::get_string(entry, "dn");
  p.is_essential = json::get_bool(entry, "e");
  const bool recurring = json::get_bool(entry, "r");
  // Without "c" an entry is cancellable exactly when it is not essential, so "e" must be read
  // first.
  const bool cancellable = json::get_bool(entry, "c", !p.is_essential);
  p.source = json::get_string(entry, "s", "seed");
  p.updated_at = json::get_string(entry, "u");
  p.aliases = json::string_elements(entry, "al");
  p.abbreviations = json::string_elements(entry, "ab");
  p.prefix_patterns = json::string_elements(entry, "pp");
  if (auto bf = json::opt_string(entry, "bf")) p.billing_frequency = billing_frequency_from_text(*bf);
  p.amount_variability = json::opt_string(entry, "av");
  p.typical_amount_min = json::opt_number(entry, "amin");
  p.typical_amount_max = json::opt_number(entry, "amax");
  p.could_be_transfer = json::get_bool(entry, "cbt");
  p.could_be_payroll = json::get_bool(entry, "cbp");
  p.processor_masks_merchant = json::get_bool(entry, "pmm");
  p.has_location_noise = json::get_bool(entry, "hln");
  p.needs_user_confirmation = json::get_bool(entry, "nuc");

  // Entries carry no confidence of their own; it follows from the source. "llm" and "agent" give
  // 0.8, while every other source, including the default "seed", gives 0.95.
  p.confidence = is_model_source(p.source) ? 0.8f : 0.95f;
  p.products.emplace("default", ProductInfo{
                                    .product_type = p.merchant_type,
                                    .classification = entry_classification(p.is_essential, p.merchant_type, cancellable),
                                    .typical_category = p.display_category,
                                    .is_recurring = recurring,
                                    .cancellable = cancellable,
                                });
  return p;
}

MerchantIndex build_merchant_index(std::span<const Value> entries) {
  MerchantIndex index;
  for (const Value& entry : entries) {
    std::optional<MerchantProfile> profile = read_compact_entry(entry);
    if (!profile) continue;

    std::string canonical;
    // "n" can be dereferenced unchecked because read_compact_entry has already found it to be a
    // non-empty array. Only its first element was tested, so a later one that is not text is
    // treated as an empty name.
    for (const Value& name : *json::find(entry, "n")) {
      std::string key = analytics::normalize_merchant_name(name.is_string() ? name.get_ref<const std::string&>() : "");
      if (key.empty()) continue;
      if (canonical.empty()) canonical = key;
      // Each name gets its own copy of the profile, since the lists in `profile` are still needed
      // below.
      index.profiles.insert_or_assign(std::move(key), *profile);
    }
    // With no canonical key, the aliases, abbreviations and patterns would have nothing to point
    // at.
    if (canonical.empty()) continue;

    for (const std::string& alias : profile->aliases) {
      std::string key = index_key(alias);
      if (!key.empty()) index.aliases.insert_or_assign(std::move(key), canonical);
    }
    for (const std::string& abbreviation : profile->abbreviations) {
      std::string key = index_key(abbreviation);
      if (!key.empty()) index.abbreviations.insert_or_assign(std::move(key), canonical);
    }
    for (const std::string& pattern : profile->prefix_patterns) {
      std::string key = index_key(pattern);
      if (!key.empty()) index.prefix_patterns.emplace_back(std::move(key), canonical);
    }
    index.names.push_back(canonical);
    if (!profile->display_name.empty()) {
      std::string display = text::ascii_upper(profile->display_name);
      if (display != canonical) index.names.push_back(std::move(display));
    }
  }
  sort_prefix_patterns(index.prefix_patterns);
  return index;
}

void sort_prefix_patterns(std::vector<std::pair<std::string, std::string>>& patterns) {
  // Stability keeps equally long patterns in the order they were added: lengths 4, 9, 4 come out
  // as 9, then the first 4, then the second.
  std::stable_sort(patterns.begin(), patterns.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

}  // namespace kiru::merchants
