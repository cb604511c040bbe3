/*
 * Binds each mobile command name to its handler in the caller's registry, with both given as
 * template arguments and so fixed at compile time.
 */
#include "commands/registry.h"
#include "mobile/commands.h"

namespace kiru::mobile {

void register_mobile_commands(commands::Registry& r) {
  r.set<"mobile_access_get_status", &mobile_access_get_status>();
  r.set<"mobile_access_set_enabled", &mobile_access_set_enabled>();
  r.set<"mobile_relay_diagnostics", &mobile_relay_diagnostics>();
  r.set<"pair_check_ready", &pair_check_ready>();
  r.set<"pair_complete_exchange", &pair_complete_exchange>();
}

}  // namespace kiru::mobile
