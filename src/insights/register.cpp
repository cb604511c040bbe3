/*
 * Binds two command names to the functions that answer them, with each pair fixed at compile time.
 */
#include "insights/commands.h"
#include "commands/registry.h"
#include "insights/generate.h"
#include "insights/plan_generation.h"

namespace kiru::insights {

void register_insights_commands(commands::Registry& r) {
  r.set<"financial_plan_generate", &financial_plan_generate>();
  r.set<"teller_get_insights", &teller_get_insights>();
}

}  // namespace kiru::insights
