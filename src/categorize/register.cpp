/*
 * Binds seven command names to their handlers, five for category rules and two for automatic
 * categories; names and handlers are template arguments, so each pairing is fixed at compile time.
 */
#include "categorize/commands.h"
#include "commands/registry.h"

namespace kiru::categorize {

void register_categorize_commands(commands::Registry& r) {
  r.set<"category_rules_create", &category_rules_create>();
  r.set<"category_rules_delete", &category_rules_delete>();
  r.set<"category_rules_list", &category_rules_list>();
  r.set<"category_rules_test", &category_rules_test>();
  r.set<"category_rules_update", &category_rules_update>();
  r.set<"teller_categorize_pending", &teller_categorize_pending>();
  r.set<"teller_invalidate_auto_categories", &teller_invalidate_auto_categories>();
}

}  // namespace kiru::categorize
