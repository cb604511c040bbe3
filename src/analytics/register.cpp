/*
 * Binds each analytics command name to its handler in the registry the caller passes; names are
 * template arguments, so they are fixed at compile time.
 */
#include "analytics/commands.h"
#include "commands/registry.h"

namespace kiru::analytics {

void register_analytics_commands(commands::Registry& r) {
  r.set<"cashflow_sankey_get", &cashflow_sankey_get>();
  r.set<"networth_snapshot_get", &networth_snapshot_get>();
  r.set<"teller_get_anomalies", &teller_get_anomalies>();
  r.set<"teller_networth_timeline", &teller_networth_timeline>();
  r.set<"teller_networth_timeline_daily", &teller_networth_timeline_daily>();
}

}  // namespace kiru::analytics
