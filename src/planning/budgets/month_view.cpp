/*
 * Reads a stored budget month and, while it is open, replaces each category's spent with a sum
 * worked out from transactions at that moment. The month key is checked before any date is built
 * from it, then transactions are loaded, matched against own transfers, filtered to the month and
 * summed by category name. Nothing is written back, so an open month's figures can change from one
 * read to the next.
 */
#include "planning/budgets/month_view.h"

#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/flow.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "store/accounts.h"
#include "store/budgets.h"
#include "store/cached_transactions.h"
#include "store/own_transfers.h"
#include "store/transactions.h"

namespace kiru::planning {
namespace {

// Unrounded spending of the calendar month `month` by category name.
std::unordered_map<std::string, double> month_spending_by_category(std::string_view month) {
  // Dates beginning with "YYYY-MM-": "." is the byte right after "-".
  const std::string first = std::string(month) + "-";
  const std::string end = std::string(month) + ".";
  std::unordered_map<std::string, double> sums;
  const auto first_day = time::parse_ymd(first + "01");
  if (!first_day) return sums;
  // The days around the month too, so that a transfer whose other side falls in
  // the next or the last month is still seen as one.
  const int64_t start = time::days_from_civil(*first_day);
  const std::string before = time::format_ymd(time::civil_from_days(start - store::OWN_TRANSFER_MAX_DAYS));
  // The first day plus 31 reaches at least the next month's first day whatever the month's length;
  // the surplus after a short month is dropped by the date filter below.
  const std::string after = time::format_ymd(time::civil_from_days(start + 31 + store::OWN_TRANSFER_MAX_DAYS));
  std::vector<store::CachedTransaction> rows = store::get_transactions_dated_between(before, after);
  if (rows.empty()) return sums;
  const auto account_types = store::collect_account_types_by_id(store::get_cached_accounts());
  // This needs the whole widened list, so it has to run before rows outside the month are skipped.
  store::mark_own_transfers(rows, account_types);

  // One object serves all rows; its three keys are overwritten for each row, so nothing carries
  // over from the row before.
  json::Value tx = json::Value::object();
  for (const store::CachedTransaction& row : rows) {
    if (row.excluded || row.status == "pending") continue;
    // Text order stands in for date order here: "2024-02-29" is not below "2024-02-" and sorts
    // before "2024-02.", while "2024-03-01" sorts after it.
    if (!(row.date.view() >= first && row.date.view() < end)) continue;
    const auto type = account_types.find(row.account_id.str());
    tx["amount"] = row.amount.view();
    tx["tx_type"] = row.tx_type.view();
    tx["account_type"] = type == account_types.end() ? std::string("depository") : type->second;
    if (const auto outflow = analytics::is_spending_outflow(tx)) sums[row.category.str()] += *outflow;
  }
  return sums;
}

bool is_open(const json::Value& view) {
  const json::Value* info = json::find(view, "month_info");
  // A view without month_info counts as open, so its spending is recomputed.
  return info == nullptr || !json::get_bool(*info, "closed");
}

}  // namespace

bool is_calendar_month_key(std::string_view month) {
  if (month.size() != 7 || month[4] != '-') return false;
  for (const int i : {0, 1, 2, 3, 5, 6}) {
    if (!text::is_ascii_digit(month[i])) return false;
  }
  const int number = (month[5] - '0') * 10 + (month[6] - '0');
  return number >= 1 && number <= 12;
}

std::optional<json::Value> budget_month_view(std::string_view month) {
  std::optional<json::Value> view = store::get_budget_month(month);
  if (!view || !is_calendar_month_key(month) || !is_open(*view)) return view;
  json::Value* categories = nullptr;
  if (auto it = view->find("categories"); it != view->end() && it->is_array() && !it->empty()) {
    categories = &*it;
  }
  if (categories == nullptr) return view;

  const auto sums = month_spending_by_category(month);
  for (json::Value& category : *categories) {
    if (!category.is_object()) continue;
    const auto sum = sums.find(json::get_string(category, "category"));
    // A category with no spending is set to 0, not left at its stored value. Rounding comes after
    // summing: two amounts of 10.004 give 20.01, where rounding each first would give 20.00.
    category["spent"] = sum == sums.end() ? 0.0 : numbers::round_cents(sum->second);
  }
  return view;
}

}  // namespace kiru::planning
