// The one place that wires every subsystem's handlers into the program's registry.
// Each subsystem provides `void register_<area>_commands(commands::Registry&)` in its
// commands header and adds its call here once; from then on each of its handlers
// is one `r.set<"name", &fn>();` line inside its own folder (see registry.h).
#include "shell/command_registrations.h"

#include "analysis/commands.h"
#include "analytics/commands.h"
#include "bank/commands.h"
#include "categorize/commands.h"
#include "cloud/commands.h"
#include "ledger/commands.h"
#include "insights/commands.h"
#include "intel/commands.h"
#include "llm/commands.h"
#include "logos/commands.h"
#include "mobile/commands.h"
#include "planning/commands.h"
#include "questions/commands.h"
#include "schedules/commands.h"
#include "shell/shell_commands.h"
#include "vault/commands.h"

namespace kiru::shell {

const commands::Registry& default_registry() {
  static const commands::Registry registry = [] {
    commands::Registry r;
    register_all_commands(r);
    return r;
  }();
  return registry;
}

void register_all_commands(commands::Registry& r) {
  register_shell_commands(r);                          // 1: shell (and get_backend_url)
  vault::register_vault_commands(r);                   // 2: src/vault
  bank::register_bank_commands(r);                     // 4: src/bank
  llm::register_llm_commands(r);                       // 5: src/llm
  categorize::register_categorize_commands(r);         // 5: src/categorize
  logos::register_logos_commands(r);                   // 6: src/logos (merchant logos)
  intel::register_intel_commands(r);                   // 6: src/intel (the exchange command of 13)
  analytics::register_analytics_commands(r);           // 7: src/analytics
  analysis::register_analysis_commands(r);             // 8: src/analysis
  insights::register_insights_commands(r);             // 9: src/insights
  questions::register_questions_commands(r);           // 10: src/questions
  planning::register_planning_commands(r);             // 11: src/planning
  ledger::register_ledger_commands(r);                 // 12: src/ledger
  cloud::register_cloud_commands(r);                   // 13: src/cloud
  mobile::register_mobile_commands(r);                 // 14: src/mobile (the relay itself: src/relay)
  schedules::register_schedules_commands(r);           // 15: src/schedules
}

}  // namespace kiru::shell
