/*
 * Turns an array of budget categories into stored items with an income and an expense total, and
 * wraps the month view as an answer for reading. Writing walks the array once, building totals and
 * items side by side, then hands everything to the store in one call. Reading treats a month
 * without data as a normal answer, not a failure.
 */
#include "planning/budgets/month_set_get.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "common/uuid.h"
#include "planning/budgets/month_view.h"
#include "store/budgets.h"

namespace kiru::planning {

bool is_income_category(std::string_view name) {
  return text::ascii_lower(name).find("income") != std::string::npos;
}

Result<json::Value> budget_month_set(const std::string& month, const json::Value& categories) {
  if (!categories.is_array()) return fail("categories must be an array");
  double income = 0.0;
  double expense = 0.0;
  std::vector<json::Value> items;
  items.reserve(categories.size());
  for (const json::Value& element : categories) {
    const double budgeted = json::get_number(element, "budgeted", 0.0);
    if (is_income_category(json::get_string(element, "category"))) {
      // With Salary Income at 3000, Rent at 1200 and Food at 400, income ends at 3000 and expense
      // at 1600.
      income += budgeted;
    } else {
      expense += budgeted;
    }
    // Working on a copy lets an id be added while the caller's array stays as it was.
    json::Value item = element.is_object() ? element : json::Value::object();
    if (json::get_string(item, "id").empty()) item["id"] = uuid::v4();
    items.push_back(std::move(item));
  }
  if (Status saved = store::save_budget_month(month, income, expense, items); !saved) {
    return fail(std::move(saved.error()));
  }
  return json::Value{{"ok", true},
                     {"month", std::string(month)},
                     {"category_count", categories.size()},
                     {"income_planned", income},
                     {"expense_planned", expense}};
}

Result<json::Value> budget_month_get(const std::string& month) {
  std::optional<json::Value> view = budget_month_view(month);
  if (view) return json::Value{{"ok", true}, {"data", std::move(*view)}};
  return json::Value{{"ok", true},
                     {"data", nullptr},
                     {"message", fmt::format("No budget data for month {}", month)}};
}

}  // namespace kiru::planning
