/*
 * Adds the merchant-logo lookup to the registry under its command name.
 */
#include "commands/registry.h"
#include "logos/commands.h"

namespace kiru::logos {

void register_logos_commands(commands::Registry& r) {
  r.set<"get_merchant_logo", &get_merchant_logo>();
}

}  // namespace kiru::logos
