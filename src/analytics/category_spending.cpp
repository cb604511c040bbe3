#include "analytics/category_spending.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analytics/flow.h"
#include "analytics/orderings.h"
#include "analytics/report_items.h"

namespace kiru::analytics {

namespace {

using namespace std::string_view_literals;

// Categories whose outflows are no spending here.
constexpr std::array UNCOUNTED_CATEGORIES = {
    "Tax"sv, "Income"sv, "Investments"sv, "Loan & Debt"sv, "Uncategorized"sv, "Transfers & Fees"sv};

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

}  // namespace

json::Value spending_by_category(std::span<const json::Value> transactions) {
  static const IncomeTokens NO_TOKENS;
  std::unordered_map<std::string, CategoryTotal> categories;
  double spending = 0.0;
  double income = 0.0;
  std::string from;
  std::string to;
  for (const auto& tx : transactions) {
    if (json::get_string(tx, "status") == "pending") continue;
    std::string date = json::get_string(tx, "date");
    if (!date.empty()) {
      if (from.empty() || date < from) from = date;
      if (to.empty() || date > to) to = std::move(date);
    }
    const std::string category = json::get_string(tx, "category", "Uncategorized");
    if (const auto spent = is_spending_outflow(tx); spent && counts_as_spending(category)) {
      auto& entry = categories[category];
      entry.total += *spent;
      ++entry.count;
      spending += *spent;
    }
    if (const auto received = is_income_inflow(tx, NO_TOKENS);
        received && category != "Transfers & Fees") {
      income += *received;
    }
  }

  ReportItems items;
  items.reserve(categories.size());
  for (const auto& [category, entry] : categories) {
    items.push_back(category_spending_item(category, entry.total, entry.count, spending));
  }
  sort_by_amount_desc(items);

  json::Value report = json::Value::object();
  report["date_range"] = {{"from", std::move(from)}, {"to", std::move(to)}};
  report["net"] = format_dollars(income - spending);
  report["spending_by_category"] = std::move(items);
  report["total_income"] = format_dollars(income);
  report["total_spending"] = format_dollars(spending);
  return report;
}

}  // namespace kiru::analytics
