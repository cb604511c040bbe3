/*
 * Binds each command name to its handler through template arguments, so the pairs are fixed at
 * compile time.
 */
#include "commands/registry.h"
#include "vault/commands.h"

namespace kiru::vault {

void register_vault_commands(commands::Registry& r) {
  r.set<"vault_delete", &vault_delete>();
  r.set<"vault_get", &vault_get>();
  r.set<"vault_list", &vault_list>();
  r.set<"vault_set", &vault_set>();
}

}  // namespace kiru::vault
