// The page's category-rule commands (list, create, update, delete and the preview
// of what one rule catches among the cached transactions), thin over the rules
// engine with its error texts unchanged, and the classification of the cached
// transactions that still need a category. Thread-safe.
#pragma once
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::categorize {

// {"rules": [...]} in evaluation order.
Result<json::Value> category_rules_list();
// {"id": new id, "ok": true}; a manual rule, stage "default" when absent.
Result<json::Value> category_rules_create(const std::string& conditions_json,
                                          const std::string& actions_json,
                                          const std::optional<std::string>& stage);
// {"ok": true}; an absent stage writes "default", an absent enabled writes true.
Result<json::Value> category_rules_update(const std::string& id,
                                          const std::string& conditions_json,
                                          const std::string& actions_json,
                                          const std::optional<std::string>& stage,
                                          const std::optional<bool>& enabled);
// {"ok": true}, also for an unknown id.
Result<json::Value> category_rules_delete(const std::string& id);
// {"match_count": n, "matches": [...], "rule_id": id}: the first 20 cached
// transactions, newest first, that the rule alone decides; each raises the rule's
// stored match_count. Error: "Rule not found: {id}".
Result<json::Value> category_rules_test(const std::string& id);

// Merchant pass over every cached transaction, then one categoriser run over
// those with no known merchant and no category other than "Uncategorized";
// stores every new or changed row in one call. Transactions whose category the
// user overrode are left alone. {"classified", "llm_count", "seed_overrides"}.
// Nothing is held while the categoriser runs.
json::Value categorize_pending();
Result<json::Value> teller_categorize_pending();

// Deletes every intelligence row without a manual override:
// {"deleted", "preserved_overrides"}, or the store's error text.
Result<json::Value> teller_invalidate_auto_categories();

// Registers the categoriser's commands with the program's command registry.
void register_categorize_commands(commands::Registry& r);

}  // namespace kiru::categorize
