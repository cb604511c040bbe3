#include "insights/commands.h"
#include "commands/registry.h"

namespace kiru::insights {

void register_insights_commands(commands::Registry& r) {
  (void)r;
}

}  // namespace kiru::insights
