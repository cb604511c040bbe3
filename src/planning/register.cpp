#include "planning/commands.h"
#include "commands/registry.h"

namespace kiru::planning {

void register_planning_commands(commands::Registry& r) {
  (void)r;
}

}  // namespace kiru::planning
