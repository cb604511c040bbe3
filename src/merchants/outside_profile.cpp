/*
 * Bounds a merchant profile in place and takes from it names that other merchants hold. The two
 * steps are independent: confining looks at the profile alone, while dropping claimed names also
 * needs the merchant index and the profile's own key. Neither reports what it removed, so a caller
 * that wants to know must compare before and after.
 */
#include "merchants/outside_profile.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "common/text.h"

namespace kiru::merchants {
namespace {

void cap_text(std::string& s) {
  if (s.size() > MAX_OUTSIDE_TEXT_BYTES) s = std::string(text::cut_bytes(s, MAX_OUTSIDE_TEXT_BYTES));
}

// An over-long item is dropped rather than cut, since a shortened alias or pattern would be a
// different name. The minimum counts trimmed bytes: with 3, " SQ " goes; with 0, blank items stay.
// Filtering comes before the resize so that rejected items use up none of the 32 places.
void cap_list(std::vector<std::string>& list, size_t min_trimmed_bytes) {
  std::erase_if(list, [&](const std::string& item) {
    return item.size() > MAX_OUTSIDE_TEXT_BYTES || text::trim(item).size() < min_trimmed_bytes;
  });
  if (list.size() > MAX_OUTSIDE_LIST_ITEMS) list.resize(MAX_OUTSIDE_LIST_ITEMS);
}

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Another merchant already answers to `key` through the index.
bool claimed_by_other(const MerchantIndex& index, const std::string& key, std::string_view own_key) {
  if (key.empty()) return false;
  // A merchant's own key is no conflict, so an alias equal to it survives.
  if (key != own_key && index.profiles.contains(key)) return true;
  for (const auto* map : {&index.aliases, &index.abbreviations}) {
    auto it = map->find(key);
    if (it != map->end() && it->second != own_key) return true;
  }
  return false;
}

void drop_claimed(std::vector<std::string>& list, std::string_view own_key, const MerchantIndex& index) {
  std::erase_if(list, [&](const std::string& item) {
    // Trimming and upper-casing serve the look-up only; a kept item retains its spelling.
    return claimed_by_other(index, std::string(text::trim(text::ascii_upper(item))), own_key);
  });
}

}  // namespace

bool is_host_name(std::string_view domain) {
  if (domain.empty() || domain.size() > 253) return false;
  size_t labels = 0;
  for (std::string_view label : text::split(domain, ".")) {
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    if (!std::all_of(label.begin(), label.end(), is_label_byte)) return false;
    ++labels;
  }
  return labels >= 2;
}

void confine_outside_profile(MerchantProfile& p) {
  for (std::string* s : {&p.merchant_name, &p.merchant_type, &p.display_category, &p.functional_group,
                         &p.display_name, &p.source, &p.updated_at}) {
    cap_text(*s);
  }
  if (p.amount_variability) cap_text(*p.amount_variability);
  // Emptied, not cut: a shortened host name would name another host.
  if (!p.domain.empty() && !is_host_name(p.domain)) p.domain.clear();

  cap_list(p.aliases, 0);
  cap_list(p.abbreviations, 0);
  cap_list(p.prefix_patterns, MIN_PREFIX_PATTERN_BYTES);

  std::erase_if(p.products, [](const auto& kv) { return kv.first.size() > MAX_OUTSIDE_TEXT_BYTES; });
  // The map has no order, so which products beyond the limit go is unspecified.
  for (auto it = p.products.begin(); p.products.size() > MAX_OUTSIDE_PRODUCTS && it != p.products.end();) {
    it = it->first == "default" ? std::next(it) : p.products.erase(it);
  }
  for (auto& [key, product] : p.products) {
    cap_text(product.product_type);
    cap_text(product.typical_category);
  }

  // Tested first because every comparison with NaN is false, so clamp would return it unchanged.
  if (std::isnan(p.confidence)) {
    p.confidence = 0.0f;
  } else {
    p.confidence = std::clamp(p.confidence, 0.0f, 1.0f);
  }
}

void drop_claimed_names(MerchantProfile& p, std::string_view own_key, const MerchantIndex& index) {
  drop_claimed(p.aliases, own_key, index);
  drop_claimed(p.abbreviations, own_key, index);
}

}  // namespace kiru::merchants
