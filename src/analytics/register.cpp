#include "analytics/commands.h"
#include "commands/registry.h"

namespace kiru::analytics {

void register_analytics_commands(commands::Registry& r) {
  (void)r;
}

}  // namespace kiru::analytics
