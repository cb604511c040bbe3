/*
 * Ties the command names of the planning area (budgets, bills calendar, simulator, notifications)
 * to the functions that serve them, entering them into the caller's registry in one pass without
 * running any.
 */
#include "planning/commands.h"
#include "commands/registry.h"
#include "planning/bills/bills_calendar.h"
#include "planning/budgets/month_set_get.h"
#include "planning/budgets/rollover.h"
#include "planning/notifications/notifications.h"

namespace kiru::planning {

void register_planning_commands(commands::Registry& r) {
  // Name and function are both template arguments, so the pairing is fixed when the program is
  // compiled.
  r.set<"budget_month_close", &budget_month_close>();
  r.set<"budget_month_get", &budget_month_get>();
  r.set<"budget_month_set", &budget_month_set>();
  r.set<"budget_rollover_apply", &budget_rollover_apply>();
  r.set<"budget_rollover_preview", &budget_rollover_preview>();
  // The literal is the command's name and may differ from the function's, as here; renaming the
  // function leaves the command unchanged, while editing the literal changes it.
  r.set<"bills_calendar_create_event", &create_bill_event>();
  r.set<"bills_calendar_delete_event", &remove_bill_event>();
  r.set<"bills_calendar_get", &list_bill_events>();
  r.set<"bills_calendar_mark_paid", &mark_bill_paid>();
  r.set<"bills_calendar_refresh_auto_events", &bills_calendar_refresh_auto_events>();
  r.set<"bills_calendar_skip", &skip_bill_event>();
  r.set<"bills_calendar_update_event", &update_bill_event>();

  r.set<"simulator_decide", &simulator_decide>();
  r.set<"simulator_forecast", &simulator_forecast>();
  r.set<"simulator_forecast_at", &simulator_forecast_at>();
  r.set<"simulator_scenarios", &simulator_scenarios>();
  r.set<"simulator_what_if", &simulator_what_if>();
  r.set<"notification_rules_get", &get_notification_rules>();
  r.set<"notification_rules_set", &set_notification_rules>();
  r.set<"notifications_check", &check_notifications>();
  r.set<"notifications_test", &send_test_notification>();
}

}  // namespace kiru::planning
