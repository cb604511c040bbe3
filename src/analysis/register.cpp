#include "analysis/commands.h"
#include "commands/registry.h"

namespace kiru::analysis {

void register_analysis_commands(commands::Registry& r) {
  r.set<"teller_smart_analyze", &teller_smart_analyze>();
}

}  // namespace kiru::analysis
