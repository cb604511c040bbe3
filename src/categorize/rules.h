// Category rules: conditions on a transaction's description, counterparty, amount
// and account that, when all hold, name a category and subcategory. Rules live in
// the store's `category_rules` table and are read afresh by every evaluation.
// Thread-safe: each operation takes the store lock for its one statement only.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::categorize {

// One row of `category_rules`, texts as stored.
struct CategoryRule {
  std::string id;
  std::string stage;  // "pre", "default", "post" or any other text (sorted last)
  std::string conditions_json;
  std::string actions_json;
  bool enabled = true;
  int32_t sort_order = 0;
  std::string source;  // "manual" or "auto_learned"
  int64_t match_count = 0;
  std::string created_at;
  std::string updated_at;

  bool operator==(const CategoryRule&) const = default;
};

struct RuleCondition {
  std::string field;  // "description", "counterparty", "account_id", "amount"
  std::string op;
  std::string value;

  bool operator==(const RuleCondition&) const = default;
};

struct RuleAction {
  std::string field;  // "category" and "subcategory" take effect
  std::string value;

  bool operator==(const RuleAction&) const = default;
};

// What a deciding rule named; never both empty.
struct RuleMatch {
  std::string category;
  std::string subcategory;

  bool operator==(const RuleMatch&) const = default;
};

struct RuleTestTransaction {
  std::string id;
  std::string description;
  std::string counterparty;
  std::string amount;  // signed decimal text
  std::string account_id;
};

// Every rule, disabled ones included, stage "pre", "default", "post", others,
// then sort_order. Rows that do not read are left out. A query that cannot be
// prepared or stepped is logged and gives the rows read so far.
std::vector<CategoryRule> list_category_rules();

// Stores a rule under a new v4 UUID and returns the id; the texts are not
// checked. Error: "Failed to create rule: {}".
Result<std::string> insert_category_rule(std::string_view conditions_json,
                                         std::string_view actions_json, std::string_view stage,
                                         std::string_view source);

// Rewrites conditions, actions, stage and enabled, and updated_at. Errors:
// "Rule not found: {id}", "Failed to update rule: {}".
Status update_category_rule(std::string_view id, std::string_view conditions_json,
                            std::string_view actions_json, std::string_view stage, bool enabled);

// Removes the rule; an unknown id is no error. Error: "Failed to delete rule: {}".
Status delete_category_rule(std::string_view id);

// Adds one to the rule's match_count; failures are dropped.
void bump_rule_match_count(std::string_view id);

// The stored JSON read leniently: not an array gives an empty list; elements
// without a text "field" (and, for conditions, "op") are dropped; a "value" that
// is not a text reads as "".
std::vector<RuleCondition> parse_rule_conditions(std::string_view json_text);
std::vector<RuleAction> parse_rule_actions(std::string_view json_text);

// The text operators "is", "is_not", "contains", "does_not_contain"; any other
// op is false.
bool string_op_matches(std::string_view op, std::string_view text, std::string_view value);

// One condition against one transaction. Description and counterparty compare in
// ASCII lower case, account_id exactly; amounts numerically ("is" within 0.01,
// a value that does not read counts as 0). Unknown fields and ops are false.
bool rule_condition_matches(const RuleCondition& condition, std::string_view description,
                            std::string_view counterparty, double amount,
                            std::string_view account_id);

// A rule parsed for evaluation.
struct PreparedRule {
  std::string id;
  std::vector<RuleCondition> conditions;
  RuleMatch outcome;  // the last "category" and "subcategory" actions
};

// The enabled ones of `rules`, in order, each parsed once: for evaluating many
// transactions against one reading of the table.
std::vector<PreparedRule> prepare_enabled_rules(const std::vector<CategoryRule>& rules);

// As apply_category_rules, against `rules` (from prepare_enabled_rules) instead
// of a fresh reading of the table; `amount` as a number.
std::optional<RuleMatch> first_deciding_rule(std::span<const PreparedRule> rules,
                                             std::string_view description,
                                             std::string_view counterparty, double amount,
                                             std::string_view account_id);

// Evaluates the enabled ones of `rules` (each parsed once) against every
// transaction: transaction id -> the first deciding rule's match. Each decision
// bumps that rule's match_count. Reads nothing from the table.
std::unordered_map<std::string, RuleMatch> test_category_rules(
    const std::vector<CategoryRule>& rules, const std::vector<RuleTestTransaction>& transactions);

// The page's form: the ten columns under their names, "conditions" and "actions"
// parsed (an empty array when not JSON).
json::Value category_rule_json(const CategoryRule& rule);
json::Value category_rules_json(const std::vector<CategoryRule>& rules);

}  // namespace kiru::categorize
