#include "planning/commands.h"
#include "commands/registry.h"

namespace kiru::planning {

void register_planning_commands(commands::Registry& r) {
  r.set<"budget_month_close", &budget_month_close>();
  r.set<"budget_month_get", &budget_month_get>();
  r.set<"budget_month_set", &budget_month_set>();
  r.set<"budget_rollover_apply", &budget_rollover_apply>();
  r.set<"budget_rollover_preview", &budget_rollover_preview>();

  r.set<"simulator_decide", &simulator_decide>();
  r.set<"simulator_forecast", &simulator_forecast>();
  r.set<"simulator_forecast_at", &simulator_forecast_at>();
  r.set<"simulator_scenarios", &simulator_scenarios>();
  r.set<"simulator_what_if", &simulator_what_if>();
}

}  // namespace kiru::planning
