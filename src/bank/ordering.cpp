#include "bank/ordering.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace kiru::bank {
namespace {

template <class J>
std::string_view date_key(const J& row) {
  if (!row.is_object()) return {};
  auto it = row.find("date");
  if (it == row.end() || !it->is_string()) return {};
  return *it->template get_ptr<const typename J::string_t*>();
}

template <class J>
void sort_rows(std::vector<J>& rows) {
  if (rows.size() < 2) return;
  // Each row's date is looked up once, not at every comparison; the views stay
  // valid while the rows are only moved.
  std::vector<std::string_view> dates;
  dates.reserve(rows.size());
  for (const J& row : rows) dates.push_back(date_key(row));
  const std::vector<size_t> order = newest_first_order(dates);
  std::vector<J> sorted;
  sorted.reserve(rows.size());
  for (size_t i : order) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
}

}  // namespace

std::vector<size_t> newest_first_order(std::span<const std::string_view> dates) {
  std::vector<std::pair<std::string_view, size_t>> keys;
  keys.reserve(dates.size());
  for (size_t i = 0; i < dates.size(); ++i) keys.emplace_back(dates[i], i);
  // char_traits<char> compares bytes as unsigned values.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<size_t> order;
  order.reserve(keys.size());
  for (const auto& key : keys) order.push_back(key.second);
  return order;
}

void sort_dashboard_transactions_by_date(std::vector<json::Value>& rows) { sort_rows(rows); }
void sort_dashboard_transactions_by_date(std::vector<json::Ordered>& rows) { sort_rows(rows); }

}  // namespace kiru::bank
