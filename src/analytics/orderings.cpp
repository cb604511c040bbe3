/*
 * Puts report lists in order by keys taken from JSON items, pairs or plain numbers. Items and
 * pairs ordered by one number go through the header's template, which works out each key once;
 * text orders and the two-level cluster order read their keys anew at each comparison.
 */
#include "analytics/orderings.h"
#include "analytics/orderings_testing.h"

namespace kiru::analytics {

namespace {

// Compares amounts as numbers, because descending text order would put "$90.00" ahead of
// "$100.00".
void sort_by_money_desc(ReportItems& items, std::string_view member) {
  stable_sort_by_key_desc(
      items, [member](const json::Value& item) { return money_sort_key(item, member); });
}

// A lower rank sorts first. The match is exact, so "High" ranks with the unknown levels.
int suspicion_level(const json::Value& item) {
  const json::Value* v = json::find(item, "suspicion");
  if (v == nullptr || !v->is_string()) return 2;
  const auto& level = v->get_ref<const std::string&>();
  if (level == "HIGH") return 0;
  if (level == "MEDIUM") return 1;
  return 2;
}

}  // namespace

void sort_by_potential_savings_desc(ReportItems& items) {
  sort_by_money_desc(items, "potential_savings");
}
void sort_by_annual_total_desc(ReportItems& items) { sort_by_money_desc(items, "annual_total"); }
void sort_by_annual_cost_desc(ReportItems& items) { sort_by_money_desc(items, "annual_cost"); }
void sort_by_amount_desc(ReportItems& items) { sort_by_money_desc(items, "amount"); }

void sort_by_increase_pct_desc(ReportItems& items) {
  stable_sort_by_key_desc(
      items, [](const json::Value& item) { return percent_sort_key(item, "increase_pct"); });
}

// The view borrows from `item` and must not be kept once that item changes or goes away.
std::string_view date_text(const json::Value& item) {
  const json::Value* v = json::find(item, "date");
  if (v == nullptr || !v->is_string()) return {};
  return v->get_ref<const std::string&>();
}

void sort_by_date_desc(ReportItems& items) {
  std::stable_sort(items.begin(), items.end(), [](const json::Value& a, const json::Value& b) {
    // The empty text is below all others, which puts undated items last here and first in the
    // ascending order.
    return date_text(a) > date_text(b);
  });
}

void sort_by_date_asc(ReportItems& items) {
  std::stable_sort(items.begin(), items.end(), [](const json::Value& a, const json::Value& b) {
    return date_text(a) < date_text(b);
  });
}

void sort_clusters_by_suspicion(ReportItems& items) {
  std::stable_sort(items.begin(), items.end(), [](const json::Value& a, const json::Value& b) {
    const int level_a = suspicion_level(a);
    const int level_b = suspicion_level(b);
    // The amount matters only within one level: a "HIGH" cluster of 10 comes before a "MEDIUM" one
    // of 5000.
    if (level_a != level_b) return level_a < level_b;
    return money_sort_key(a, "total_amount") > money_sort_key(b, "total_amount");
  });
}

void sort_numbers_desc(std::vector<double>& numbers) {
  std::stable_sort(numbers.begin(), numbers.end(),
                   [](double a, double b) { return sort_key_value(a) > sort_key_value(b); });
}

void sort_pairs_by_total_desc(std::vector<TotalPair>& pairs) {
  // Ties keep the incoming order, so pairs taken from a hash map need an order of their own first
  // if ties must come out the same each time.
  stable_sort_by_key_desc(pairs, [](const TotalPair& pair) { return pair.second; });
}

void sort_pairs_by_label_desc(std::vector<LabelValue>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const LabelValue& a, const LabelValue& b) {
    return std::string_view(a.first) > std::string_view(b.first);
  });
}

void sort_merchant_totals_desc(std::vector<MerchantTotal>& totals) {
  stable_sort_by_key_desc(totals, [](const MerchantTotal& t) { return t.total; });
}

}  // namespace kiru::analytics
