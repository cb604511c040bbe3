#include "planning/commands.h"
#include "commands/registry.h"
#include "planning/budgets/month_set_get.h"
#include "planning/budgets/rollover.h"

namespace kiru::planning {

void register_planning_commands(commands::Registry& r) {
  r.set<"budget_month_close", &budget_month_close>();
  r.set<"budget_month_get", &budget_month_get>();
  r.set<"budget_month_set", &budget_month_set>();
  r.set<"budget_rollover_apply", &budget_rollover_apply>();
  r.set<"budget_rollover_preview", &budget_rollover_preview>();
  r.set<"bills_calendar_create_event", &bills_calendar_create_event>();
  r.set<"bills_calendar_delete_event", &bills_calendar_delete_event>();
  r.set<"bills_calendar_get", &bills_calendar_get>();
  r.set<"bills_calendar_mark_paid", &bills_calendar_mark_paid>();
  r.set<"bills_calendar_refresh_auto_events", &bills_calendar_refresh_auto_events>();
  r.set<"bills_calendar_skip", &bills_calendar_skip>();
  r.set<"bills_calendar_update_event", &bills_calendar_update_event>();

  r.set<"simulator_decide", &simulator_decide>();
  r.set<"simulator_forecast", &simulator_forecast>();
  r.set<"simulator_forecast_at", &simulator_forecast_at>();
  r.set<"simulator_scenarios", &simulator_scenarios>();
  r.set<"simulator_what_if", &simulator_what_if>();
  r.set<"notification_rules_get", &notification_rules_get>();
  r.set<"notification_rules_set", &notification_rules_set>();
  r.set<"notifications_check", &notifications_check>();
  r.set<"notifications_test", &notifications_test>();
}

}  // namespace kiru::planning
