// The one ordering of dashboard transaction rows: newest date first. Stateless;
// safe from any thread on distinct lists.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kiru::bank {

// Stable sort, in place, by the "date" text in descending byte order; a row whose
// "date" is missing or not a string sorts as "" and so ends the list. No date is
// parsed. Lists of fewer than two rows are left untouched.
void sort_dashboard_transactions_by_date(std::vector<json::Value>& rows);
void sort_dashboard_transactions_by_date(std::vector<json::Ordered>& rows);

// The same order for rows of any kind, given each row's date: the row indexes,
// newest first, rows of one date in their list order.
std::vector<size_t> newest_first_order(std::span<const std::string_view> dates);

}  // namespace kiru::bank
