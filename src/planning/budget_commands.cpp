/*
 * Forwards the budget commands to the routines declared in budget_months.h and budget_rollover.h,
 * with arguments and results passed through untouched. Nothing is checked here, so month keys and
 * JSON reach those routines exactly as received, and an error text comes back just as they worded
 * it.
 */
#include "planning/budget_months.h"
#include "planning/budget_rollover.h"
#include "planning/commands.h"

namespace kiru::planning {

Result<json::Value> budget_month_get(const std::string& month) {
  return get_budget_month_response(month);
}

Result<json::Value> budget_month_set(const std::string& month, const json::Value& categories_json) {
  return set_budget_month(month, categories_json);
}

Result<json::Value> budget_month_close(const std::string& month, const json::Value& close_mode_json) {
  return close_budget_month_with_rollover(month, close_mode_json);
}

Result<json::Value> budget_rollover_preview(const std::string& from_month,
                                            const std::string& to_month) {
  return preview_budget_rollover(from_month, to_month);
}

Result<json::Value> budget_rollover_apply(const std::string& from_month,
                                          const std::string& to_month) {
  return apply_budget_rollover(from_month, to_month);
}

}  // namespace kiru::planning
