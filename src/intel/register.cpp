/*
 * Binds the page's command name to the function behind it.
 */
#include "commands/registry.h"
#include "intel/commands.h"

namespace kiru::intel {

void register_intel_commands(commands::Registry& r) {
  r.set<"merchant_intel_sync", &merchant_intel_sync>();
}

}  // namespace kiru::intel
