#include "insights/commands.h"
#include "commands/registry.h"

namespace kiru::insights {

void register_insights_commands(commands::Registry& r) {
  r.set<"financial_plan_generate", &financial_plan_generate>();
  r.set<"teller_get_insights", &teller_get_insights>();
}

}  // namespace kiru::insights
