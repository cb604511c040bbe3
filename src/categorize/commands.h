// The page's five category-rule commands: list, create, update, delete and the
// preview of what one rule catches among the cached transactions. Thin over the
// rules engine; its error texts come back unchanged. Thread-safe.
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

// Registers the five commands with the program's command registry.
void register_categorize_commands(commands::Registry& r);

}  // namespace kiru::categorize
