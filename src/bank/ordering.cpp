#include "bank/ordering.h"

#include <algorithm>
#include <string_view>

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
  // char_traits<char> compares bytes as unsigned values.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const J& a, const J& b) { return date_key(a) > date_key(b); });
}

}  // namespace

void sort_dashboard_transactions_by_date(std::vector<json::Value>& rows) { sort_rows(rows); }
void sort_dashboard_transactions_by_date(std::vector<json::Ordered>& rows) { sort_rows(rows); }

}  // namespace kiru::bank
