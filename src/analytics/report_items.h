// Per-item rules of the recurring-charge, category and duplicate-service reports:
// which recurring items count as active and what they total, the shape of one
// category item, and the yearly saving of a group of duplicate services.
// Pure functions; safe from any thread.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "analytics/orderings.h"

namespace kiru::analytics {

// True only when the item's "is_active" is the JSON boolean true.
bool is_active_item(const json::Value& item);

// The "summary" of the recurring-charge report over its ordered items: "count" and
// "total_active" (the active items), "total_all" (every item), "total_annual_cost"
// (money text of the active items' "annual_cost" money keys) and
// "total_monthly_cost" (that sum over 12).
json::Value recurring_charge_summary(const ReportItems& charges);

// One category item: {"amount": money text of `amount`, "category": `category`,
// "percentage": amount / total_spending * 100 with one decimal and "%" ("0.0%" when
// total_spending is not above 0), "transaction_count": `count`}.
json::Value category_spending_item(std::string_view category, double amount, uint64_t count,
                                   double total_spending);

// The "annual_cost" money reading of each charge, in group order (0 when missing or
// not a text).
std::vector<double> annual_costs_of_services(const ReportItems& charges);

// "potential_savings" of a duplicate group: the money text of every annual cost
// but the largest, "$0.00" for fewer than two charges.
std::string duplicate_group_savings(const ReportItems& charges);

}  // namespace kiru::analytics
