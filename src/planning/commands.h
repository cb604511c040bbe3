// The page's commands of this folder. See register.cpp for the names.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::planning {

void register_planning_commands(commands::Registry& r);

// ---- Budgets (budget_commands.cpp): each answers its body's object or error
// text unchanged (budget_months.h, budget_rollover.h).
Result<json::Value> budget_month_get(const std::string& month);
Result<json::Value> budget_month_set(const std::string& month, const json::Value& categories_json);
Result<json::Value> budget_month_close(const std::string& month, const json::Value& close_mode_json);
Result<json::Value> budget_rollover_preview(const std::string& from_month,
                                            const std::string& to_month);
Result<json::Value> budget_rollover_apply(const std::string& from_month,
                                          const std::string& to_month);

// ---- Simulator (simulator_commands.cpp): each reads the cached transactions and
// asks the bank for fresh balances first (simulator_inputs.h).
Result<json::Value> simulator_forecast(const std::optional<uint32_t>& horizon_days,
                                       const std::optional<std::vector<std::string>>& account_ids);
Result<json::Value> simulator_forecast_at(const std::string& date);
Result<json::Value> simulator_decide(double amount, const std::optional<std::string>& date,
                                     const std::optional<std::string>& description,
                                     const std::optional<std::string>& recurring);
Result<json::Value> simulator_scenarios();
Result<json::Value> simulator_what_if(const json::Value& scenario);

}  // namespace kiru::planning
