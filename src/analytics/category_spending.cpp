/*
 * Sums posted spending per category, along with total income, the net and the dates covered. One
 * pass over the records fills running totals and a map of categories; the items are built
 * afterwards, when total spending is known. JSON records and field records share that pass through
 * RecordFieldsSource.
 */
#include "analytics/category_spending.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analytics/flow.h"
#include "analytics/orderings.h"
#include "analytics/record_fields.h"
#include "analytics/report_items.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Categories whose outflows are no spending here. Uncategorised spending is
// spending all the same: it counts in the totals, not as a category.
constexpr std::array UNCOUNTED_CATEGORIES = {
    "Tax"sv, "Income"sv, "Investments"sv, "Loan & Debt"sv, "Transfers & Fees"sv};
constexpr std::string_view NO_CATEGORY = "Uncategorized";

// The comparison is exact, including case, so a category spelled differently counts as spending.
bool counts_as_spending(std::string_view category) {
  for (auto name : UNCOUNTED_CATEGORIES) {
    if (name == category) return false;
  }
  return true;
}

struct CategoryTotal {
  double total = 0.0;
  uint64_t count = 0;
};

// A JSON record without a text category counts as "Uncategorized".
json::Value category_report(const RecordFieldsSource& records) {
  static const IncomeTokens NO_TOKENS;
  std::unordered_map<std::string, CategoryTotal> categories;
  double spending = 0.0;
  double uncategorized = 0.0;
  double income = 0.0;
  // Only views are kept during the pass, so the text behind each date has to outlive it; copies
  // are made when the report is built.
  std::string_view from;
  std::string_view to;
  std::string key;
  records.for_each([&](const RecordFields& tx, size_t i) {
    if (tx.status == "pending") return;
    const std::string_view date = tx.date;
    if (!date.empty()) {
      // Every posted row with a date widens the range, even one that counts as neither spending
      // nor income. Text comparison matches calendar order for dates written year first.
      if (from.empty() || date < from) from = date;
      if (to.empty() || date > to) to = date;
    }
    std::string_view category = tx.category;
    if (category.empty() && records.lacks_text(i, "category")) category = "Uncategorized";
    const FlowFields flow = tx.flow();
    if (const auto spent = is_spending_outflow(flow); spent && counts_as_spending(category)) {
      spending += *spent;
      // Leaving here keeps this spending out of the listed categories. With 80 on "Dining" and 20
      // uncategorized, the total is 100, the list shows 80 and the 20 is reported separately.
      if (category == NO_CATEGORY) {
        uncategorized += *spent;
        return;
      }
      // The reused string provides the map's key type without building a new one for each row.
      key.assign(category);
      auto& entry = categories[key];
      entry.total += *spent;
      ++entry.count;
    }
    // Incoming money under "Transfers & Fees" is not counted as income.
    if (const auto received = is_income_inflow(flow, NO_TOKENS);
        received && category != "Transfers & Fees") {
      income += *received;
    }
  });

  ReportItems items;
  items.reserve(categories.size());
  for (const auto& [category, entry] : categories) {
    // Each item is given the final spending total, so this cannot happen inside the pass.
    items.push_back(category_spending_item(category, entry.total, entry.count, spending));
  }
  // The map has no defined order, so the sort is what orders the list.
  sort_by_amount_desc(items);

  json::Value report = json::Value::object();
  report["date_range"] = {{"from", std::string(from)}, {"to", std::string(to)}};
  report["net"] = format_dollars(income - spending);
  report["spending_by_category"] = std::move(items);
  report["total_income"] = format_dollars(income);
  report["total_spending"] = format_dollars(spending);
  report["uncategorized_spending"] = format_dollars(uncategorized);
  return report;
}

}  // namespace

json::Value spending_by_category(std::span<const json::Value> transactions) {
  return category_report(RecordFieldsSource(transactions));
}

json::Value spending_by_category(std::span<const RecordFields> transactions) {
  return category_report(RecordFieldsSource(transactions));
}

}  // namespace kiru::analytics
