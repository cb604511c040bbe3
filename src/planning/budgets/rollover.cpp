/*
 * Works out what each category of a budget month leaves over and either shows or records it.
 * Close, preview and apply share one path: compute_month_carries reads the month view,
 * category_rollover_amount applies the mode, and the resulting rows feed both the store records
 * and the JSON answer, so the two agree. Computing finishes before the store is asked to write, so
 * a missing month or category list ends the command with nothing recorded.
 */
#include "planning/budgets/rollover.h"

#include <string>
#include <vector>

#include "common/text.h"
#include "planning/budgets/month_view.h"
#include "store/budgets.h"

namespace kiru::planning {
namespace {

// One category's inputs next to its result; mode is the one actually applied, after the fallback.
struct CategoryCarry {
  std::string category;
  double budgeted = 0;
  double spent = 0;
  std::string mode;
  double carry = 0;
};

struct MonthCarries {
  std::vector<CategoryCarry> categories;
  double total = 0;
};

// The carries of every category of the month view, in its order.
Result<MonthCarries> compute_month_carries(std::string_view month, std::string_view fallback_mode) {
  const std::optional<json::Value> view = budget_month_view(month);
  if (!view) return failf("Budget month {} not found", text::quoted_excerpt(month));
  const json::Value* categories = json::find(*view, "categories");
  if (categories == nullptr || !categories->is_array()) return fail("No categories in budget month");
  MonthCarries out;
  out.categories.reserve(categories->size());
  for (const json::Value& element : *categories) {
    CategoryCarry c;
    c.category = json::get_string(element, "category");
    c.budgeted = json::get_number(element, "budgeted", 0.0);
    c.spent = json::get_number(element, "spent", 0.0);
    // The category's own mode wins; the fallback only fills in when the category gives none.
    c.mode = json::get_string(element, "rollover_mode", fallback_mode);
    c.carry = category_rollover_amount(c.budgeted, c.spent, c.mode);
    // The total is signed: carries of 50 and -20, the latter possible under carry_full_signed,
    // give 30.
    out.total += c.carry;
    out.categories.push_back(std::move(c));
  }
  return out;
}

json::Value rollover_details(const MonthCarries& carries) {
  json::Value details = json::Value::array();
  for (const CategoryCarry& c : carries.categories) {
    // Remaining is the plain difference, not the carry: 100 budgeted and 130 spent under
    // carry_positive show remaining -30 beside a rollover_amount of 0.
    details.push_back(json::Value{{"category", c.category},
                       {"budgeted", c.budgeted},
                       {"spent", c.spent},
                       {"remaining", c.budgeted - c.spent},
                       {"mode", c.mode},
                       {"rollover_amount", c.carry}});
  }
  return details;
}

}  // namespace

double category_rollover_amount(double budgeted, double spent, std::string_view mode) {
  const double remaining = budgeted - spent;
  if (mode == CARRY_FULL_SIGNED) return remaining;
  if (mode == NO_ROLLOVER) return 0.0;
  // Overspending is dropped here: 100 budgeted with 80 spent carries 20, with 130 spent carries 0.
  // An unknown mode also lands on this line.
  return remaining > 0.0 ? remaining : 0.0;
}

Result<json::Value> budget_month_close(const std::string& month, const json::Value& close_mode) {
  const std::string default_mode = json::get_string(close_mode, "default_mode", CARRY_POSITIVE);
  const std::string target_month = json::get_string(close_mode, "target_month");
  auto carries = compute_month_carries(month, default_mode);
  if (!carries) return fail(std::move(carries.error()));

  std::vector<store::BudgetCategoryClose> records;
  records.reserve(carries->categories.size());
  // The spent recorded here is the view's figure at this moment, and it is what budget_month_view
  // shows once the month is closed, since it stops recomputing then.
  for (const CategoryCarry& c : carries->categories) records.push_back({c.category, c.spent, c.carry});
  if (Status recorded = store::record_budget_month_close(month, records, carries->total, target_month);
      !recorded) {
    return fail(std::move(recorded.error()));
  }
  return json::Value{{"ok", true},
                     {"month", month},
                     {"target_month", target_month},
                     {"total_rollover_out", carries->total},
                     {"details", rollover_details(*carries)}};
}

// The target month is only echoed in the answer; it is neither looked up nor checked, so a preview
// succeeds even when that month does not exist.
Result<json::Value> budget_rollover_preview(const std::string& from_month, const std::string& to_month) {
  auto carries = compute_month_carries(from_month, CARRY_POSITIVE);
  if (!carries) return fail(std::move(carries.error()));
  return json::Value{{"ok", true},
                     {"from_month", from_month},
                     {"to_month", to_month},
                     {"total_rollover", carries->total},
                     {"items", rollover_details(*carries)},
                     {"applied", false}};
}

Result<json::Value> budget_rollover_apply(const std::string& from_month, const std::string& to_month) {
  // Carries are computed afresh, not taken from an earlier preview, so the amounts can differ from
  // those shown if transactions or budgets changed in between.
  auto carries = compute_month_carries(from_month, CARRY_POSITIVE);
  if (!carries) return fail(std::move(carries.error()));

  std::vector<store::BudgetCategoryCarry> records;
  records.reserve(carries->categories.size());
  json::Value items = json::Value::array();
  for (const CategoryCarry& c : carries->categories) {
    records.push_back({c.category, c.carry});
    items.push_back(json::Value{{"category", c.category}, {"rollover_amount", c.carry}});
  }
  if (Status recorded = store::record_budget_rollover(from_month, to_month, records, carries->total);
      !recorded) {
    return fail(std::move(recorded.error()));
  }
  return json::Value{{"ok", true},
                     {"from_month", from_month},
                     {"to_month", to_month},
                     {"total_rollover", carries->total},
                     {"items", std::move(items)},
                     {"applied", true}};
}

}  // namespace kiru::planning
