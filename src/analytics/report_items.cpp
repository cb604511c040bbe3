/*
 * Derives report figures from finished items: yearly costs are read back from each item through
 * money_sort_key, added up as doubles and turned into money text only at the end. The summary
 * counts just what is_active_item accepts, while the duplicate saving takes in every charge of its
 * group.
 */
#include "analytics/report_items.h"

#include "common/numbers.h"

namespace kiru::analytics {

bool is_active_item(const json::Value& item) {
  const json::Value* v = json::find(item, "is_active");
  // The type test runs before the read, so a text "true" or a number 1 counts as inactive.
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

json::Value recurring_charge_summary(const ReportItems& charges) {
  uint64_t active = 0;
  double annual = 0.0;
  for (const auto& charge : charges) {
    if (!is_active_item(charge)) continue;
    ++active;
    annual += money_sort_key(charge, "annual_cost");
  }
  json::Value summary = json::Value::object();
  summary["count"] = active;
  summary["total_active"] = active;
  summary["total_all"] = static_cast<uint64_t>(charges.size());
  summary["total_annual_cost"] = format_dollars(annual);
  // Divides the unformatted sum, so twelve times the monthly text can miss the yearly one: $100.00
  // a year gives $8.33 a month.
  summary["total_monthly_cost"] = format_dollars(annual / 12.0);
  return summary;
}

json::Value category_spending_item(std::string_view category, double amount, uint64_t count,
                                   double total_spending) {
  const double percentage = total_spending > 0.0 ? amount / total_spending * 100.0 : 0.0;
  json::Value item = json::Value::object();
  item["amount"] = format_dollars(amount);
  item["category"] = std::string(category);
  item["percentage"] = numbers::format_fixed(percentage, 1) + "%";
  item["transaction_count"] = count;
  return item;
}

std::vector<double> annual_costs_of_services(const ReportItems& charges) {
  std::vector<double> costs;
  costs.reserve(charges.size());
  for (const auto& charge : charges) costs.push_back(money_sort_key(charge, "annual_cost"));
  return costs;
}

std::string duplicate_group_savings(const ReportItems& charges) {
  auto costs = annual_costs_of_services(charges);
  // Puts the largest cost at index 0, which the loop skips: 30, 120 and 60 give 60 + 30 = 90.
  sort_numbers_desc(costs);
  double savings = 0.0;
  for (size_t i = 1; i < costs.size(); ++i) savings += costs[i];
  return format_dollars(savings);
}

}  // namespace kiru::analytics
