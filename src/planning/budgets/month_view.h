// The budget month as the page and the exports read it: the stored month with
// each category's `spent` settled from the month's transactions. Thread-safe:
// reads the store, keeps nothing.
#pragma once
#include <optional>
#include <string_view>

#include "common/json.h"

namespace kiru::planning {

// True for a key of the form "YYYY-MM": four digits, "-", a month 01 to 12.
bool is_calendar_month_key(std::string_view month);

// {"categories": [...], "month_info": {...}} of the stored month (categories by
// name), or nothing when the month has no readable row.
//
// In an open month whose key is a calendar month, each category's `spent` is the
// sum, to the cent, of the spending outflows (analytics::is_spending_outflow) of
// the stored transactions dated in that month that are not excluded, whose
// status is not "pending" and whose category ("Uncategorized" when unclassified)
// is exactly the category's name; an account the store does not know counts as
// "depository". A closed month shows the `spent` its close recorded, and any
// other key the stored value.
std::optional<json::Value> budget_month_view(std::string_view month);

}  // namespace kiru::planning
