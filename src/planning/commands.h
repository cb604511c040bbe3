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
// Bills calendar (bills/bills_calendar.h holds the rules): each answers its routine's
// object or error text unchanged.
Result<json::Value> bills_calendar_create_event(const std::string& merchant_key,
                                                const std::string& title, double expected_amount,
                                                const std::string& due_date,
                                                int64_t frequency_days, double confidence);
Result<json::Value> bills_calendar_update_event(const std::string& event_id,
                                                const std::string& title, double expected_amount,
                                                const std::string& due_date);
Result<json::Value> bills_calendar_delete_event(const std::string& event_id);
Result<json::Value> bills_calendar_get(const std::string& range_start,
                                       const std::string& range_end);
Result<json::Value> bills_calendar_skip(const std::string& event_id);
Result<json::Value> bills_calendar_mark_paid(const std::string& event_id,
                                             const std::string& paid_tx_id);
// {"generated_count", "ok": true}.
Result<json::Value> bills_calendar_refresh_auto_events();
// ---- Notifications (notifications/: notifications.h holds the
// rules and check_notifications, which the hourly timer calls too).
Result<json::Value> notification_rules_get();
Result<json::Value> notification_rules_set(const json::Value& rules_json);
Result<json::Value> notifications_check(const commands::AppHandle& app);
Result<json::Value> notifications_test(const std::string& rule_type,
                                       const commands::AppHandle& app);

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
