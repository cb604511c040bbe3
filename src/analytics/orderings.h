// The fixed orders in which the analytics reports hand their lists back. Every
// ordering is stable (equal keys keep their order), keeps every item, and reads its
// key back from the item as the report shows it: money and percent texts through
// money_sort_key and percent_sort_key (not-a-number counts as 0), dates and names
// by text order (unsigned bytes, the shorter text first when one begins the other).
// Pure functions over the caller's list; safe from any thread.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analytics/money_text.h"
#include "common/json.h"

namespace kiru::analytics {

// A report list: the JSON items a detector builds before it writes them out.
using ReportItems = json::Value::array_t;

// Orders `items` by a numeric key, largest first; each key is computed once and
// passed through sort_key_value.
template <typename T, typename KeyOf>
void stable_sort_by_key_desc(std::vector<T>& items, KeyOf key_of) {
  if (items.size() < 2) return;
  std::vector<std::pair<double, size_t>> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys.emplace_back(sort_key_value(key_of(items[i])), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const auto& key : keys) sorted.push_back(std::move(items[key.second]));
  items = std::move(sorted);
}

// By "potential_savings" (money key), largest first.
void sort_by_potential_savings_desc(ReportItems& items);
// By "annual_total" (money key), largest first.
void sort_by_annual_total_desc(ReportItems& items);
// By "annual_cost" (money key), largest first: the recurring-charge list.
void sort_by_annual_cost_desc(ReportItems& items);
// By "amount" (money key), largest first: the category list.
void sort_by_amount_desc(ReportItems& items);
// By "increase_pct" (percent key), largest first: the price-hike list.
void sort_by_increase_pct_desc(ReportItems& items);

// The "date" text of `item`; the empty text when missing or not a JSON text.
std::string_view date_text(const json::Value& item);
// By date_text, newest first; undated items last.
void sort_by_date_desc(ReportItems& items);

// Suspicion level first ("HIGH", then "MEDIUM", then anything else, a missing or
// non-text member included), then "total_amount" (money key), largest first.
void sort_clusters_by_suspicion(ReportItems& items);

// Largest first.
void sort_numbers_desc(std::vector<double>& numbers);

// Ascending text order.
template <typename Text>
void sort_texts_asc(std::vector<Text>& texts) {
  std::stable_sort(texts.begin(), texts.end(), [](const Text& a, const Text& b) {
    return std::string_view(a) < std::string_view(b);
  });
}

// One merchant's charges by their `date` text, earliest first; charges of one date
// keep the order in which they were collected.
template <typename Charge>
void sort_charges_by_date(std::vector<Charge>& charges) {
  std::stable_sort(charges.begin(), charges.end(), [](const Charge& a, const Charge& b) {
    return std::string_view(a.date) < std::string_view(b.date);
  });
}

// (label, total): a category, subcategory key, account or merchant with its sum.
using TotalPair = std::pair<std::string, double>;
// By total, largest first; the label is not compared.
void sort_pairs_by_total_desc(std::vector<TotalPair>& pairs);

// (label, value): in practice a "YYYY-MM-DD" date with the day's figure.
using LabelValue = std::pair<std::string, double>;
// By label in descending byte order (a text before its own prefixes), so dates come
// newest first. The value is not compared.
void sort_pairs_by_label_desc(std::vector<LabelValue>& pairs);

// A merchant's summed amount and number of charges.
struct MerchantTotal {
  std::string merchant;
  double total = 0.0;
  int64_t count = 0;
};
// By total, largest first; neither the merchant nor the count breaks a tie.
void sort_merchant_totals_desc(std::vector<MerchantTotal>& totals);

}  // namespace kiru::analytics
