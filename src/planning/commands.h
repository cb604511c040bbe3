// The page's commands of this folder. See register.cpp for the names.
#pragma once
#include <cstdint>
#include <string>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class AppHandle;
class Registry;
}

namespace kiru::planning {

void register_planning_commands(commands::Registry& r);

// ---- Budgets: budget_month_set and budget_month_get (budgets/month_set_get.h),
// budget_month_close, budget_rollover_preview and budget_rollover_apply
// (budgets/rollover.h).
// Bills calendar (bills/bills_calendar.h holds the rules, whose routines register.cpp
// names): the refresh answers {"generated_count", "ok": true}.
Result<json::Value> bills_calendar_refresh_auto_events();
// ---- Notifications: notifications/notifications.h, whose routines register.cpp
// names; the hourly timer calls check_notifications too.

// ---- Simulator (simulator/simulator_commands.cpp): each reads the cached transactions and
// asks the bank for fresh balances first (simulator/simulator_inputs.h).
Result<json::Value> simulator_forecast(const std::optional<uint32_t>& horizon_days,
                                       const std::optional<std::vector<std::string>>& account_ids);
Result<json::Value> simulator_forecast_at(const std::string& date);
Result<json::Value> simulator_decide(double amount, const std::optional<std::string>& date,
                                     const std::optional<std::string>& description,
                                     const std::optional<std::string>& recurring);
Result<json::Value> simulator_scenarios();
Result<json::Value> simulator_what_if(const json::Value& scenario);

}  // namespace kiru::planning
