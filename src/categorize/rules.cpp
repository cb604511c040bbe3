/*
 * Keeps category rules in a database table and decides transactions by them. A rule's conditions
 * and actions are stored as JSON text; for matching, the enabled rules are parsed once into
 * prepared form and tried in list order until one decides. The winner's match count is then raised
 * in the table. Each database function takes the cache lock for its own single statement, so a
 * list read earlier may be out of date by the time it is applied.
 */
#include "categorize/rules.h"
#include "categorize/rules_testing.h"

#include <cmath>
#include <utility>

#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/db.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::rules"

namespace kiru::categorize {
namespace {

// This order decides which rule wins, as matching stops at the first that decides. Unknown stages
// come last, and rules equal in stage and sort_order have no set order. The stage ranks are
// repeated in stage_rank in rule_learning.cpp, and the columns are read by position in
// read_rule_row, so changes here must be made there too.
constexpr std::string_view LIST_SQL =
    "SELECT id, stage, conditions_json, actions_json, enabled, sort_order, source, "
    "match_count, created_at, updated_at FROM category_rules "
    "ORDER BY CASE stage WHEN 'pre' THEN 0 WHEN 'default' THEN 1 WHEN 'post' THEN 2 ELSE 3 END, "
    "sort_order";
// Columns not named here, such as enabled and sort_order, take the table's defaults.
constexpr std::string_view INSERT_SQL =
    "INSERT INTO category_rules (id, stage, conditions_json, actions_json, source) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";
// Source, sort_order and match_count keep their values when a rule is edited.
constexpr std::string_view UPDATE_SQL =
    "UPDATE category_rules SET conditions_json = ?2, actions_json = ?3, stage = ?4, "
    "enabled = ?5, updated_at = datetime('now') WHERE id = ?1";
constexpr std::string_view DELETE_SQL = "DELETE FROM category_rules WHERE id = ?1";
constexpr std::string_view BUMP_SQL =
    "UPDATE category_rules SET match_count = match_count + 1 WHERE id = ?1";

// Column numbers follow LIST_SQL. One unreadable column fails the whole row, so no half-filled
// rule is returned.
Result<CategoryRule> read_rule_row(const store::Row& row) {
  CategoryRule rule;
  std::string* texts[] = {&rule.id, &rule.stage, &rule.conditions_json, &rule.actions_json};
  for (int col = 0; col < 4; ++col) {
    auto value = row.text(col);
    if (!value) return fail(value.error());
    *texts[col] = std::move(*value);
  }
  auto enabled = row.i64(4);
  if (!enabled) return fail(enabled.error());
  rule.enabled = *enabled != 0;
  auto sort_order = row.i32(5);
  if (!sort_order) return fail(sort_order.error());
  rule.sort_order = *sort_order;
  auto source = row.text(6);
  if (!source) return fail(source.error());
  rule.source = std::move(*source);
  auto match_count = row.i64(7);
  if (!match_count) return fail(match_count.error());
  rule.match_count = *match_count;
  auto created_at = row.text(8);
  if (!created_at) return fail(created_at.error());
  rule.created_at = std::move(*created_at);
  auto updated_at = row.text(9);
  if (!updated_at) return fail(updated_at.error());
  rule.updated_at = std::move(*updated_at);
  return rule;
}

// A stored JSON text as an array, or an empty one.
json::Value parse_array(std::string_view text) {
  // Broken JSON and JSON that is not an array both count as no elements. A rule with such
  // conditions therefore decides nothing, since decides() rejects an empty list.
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return json::Value::array();
  return std::move(*parsed);
}

// Equality allows a difference below 0.01, while the ordering operators compare exactly. An amount
// of 12.004 against 12 differs by 0.004, so both "is" and "gt" hold; 12.02 satisfies "is_not". An
// unknown operator never matches.
bool amount_op_matches(std::string_view op, double amount, double value) {
  const double diff = std::fabs(amount - value);
  if (op == "is") return diff < 0.01;
  if (op == "is_not") return diff >= 0.01;
  if (op == "gt") return amount > value;
  if (op == "lt") return amount < value;
  if (op == "gte") return amount >= value;
  if (op == "lte") return amount <= value;
  return false;
}

PreparedRule prepare_rule(const CategoryRule& rule) {
  PreparedRule prepared{rule.id, parse_rule_conditions(rule.conditions_json), {}};
  // When several actions name the same field, the last one wins; other fields are ignored.
  for (const RuleAction& action : parse_rule_actions(rule.actions_json)) {
    if (action.field == "category") {
      prepared.outcome.category = action.value;
    } else if (action.field == "subcategory") {
      prepared.outcome.subcategory = action.value;
    }
  }
  return prepared;
}

// Whether the rule decides the transaction: it has conditions, all hold, and its
// actions name something.
bool decides(const PreparedRule& rule, std::string_view description,
             std::string_view counterparty, double amount, std::string_view account_id) {
  // Without this check the loop would have nothing to reject, and a rule without conditions would
  // match every transaction.
  if (rule.conditions.empty()) return false;
  for (const RuleCondition& condition : rule.conditions) {
    if (!rule_condition_matches(condition, description, counterparty, amount, account_id)) {
      return false;
    }
  }
  // A rule that matches but names no category or subcategory is passed over, so a later rule can
  // still decide.
  return !rule.outcome.category.empty() || !rule.outcome.subcategory.empty();
}

}  // namespace

std::vector<CategoryRule> list_category_rules() {
  std::vector<CategoryRule> rules;
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(LIST_SQL);
  if (!stmt) {
    log::warn(LOG_TARGET, "[Rules] Failed to list category rules: {}", stmt.error());
    return rules;
  }
  for (;;) {
    auto stepped = stmt->step();
    // Rules read before the failure are still returned, so a caller can't tell a partial or empty
    // list from a complete one except by the log.
    if (!stepped) {
      log::warn(LOG_TARGET, "[Rules] Failed to list category rules: {}", stepped.error());
      break;
    }
    if (!*stepped) break;
    // A row that can't be read is left out without a log entry, and the listing goes on.
    if (auto rule = read_rule_row(stmt->row())) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Both JSON texts are stored as given, without being parsed here. On success the caller gets the
// new id, which it needs for later updates.
Result<std::string> insert_category_rule(std::string_view conditions_json,
                                         std::string_view actions_json, std::string_view stage,
                                         std::string_view source) {
  std::string id = uuid::v4();
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(INSERT_SQL);
  if (!stmt) return failf("Failed to create rule: {}", stmt.error());
  if (auto bound = stmt->bind_all(id, stage, conditions_json, actions_json, source); !bound) {
    return failf("Failed to create rule: {}", bound.error());
  }
  if (auto run = stmt->run(); !run) return failf("Failed to create rule: {}", run.error());
  return id;
}

Status update_category_rule(std::string_view id, std::string_view conditions_json,
                            std::string_view actions_json, std::string_view stage, bool enabled) {
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(UPDATE_SQL);
  if (!stmt) return failf("Failed to update rule: {}", stmt.error());
  if (auto bound = stmt->bind_all(id, conditions_json, actions_json, stage, enabled); !bound) {
    return failf("Failed to update rule: {}", bound.error());
  }
  if (auto run = stmt->run(); !run) return failf("Failed to update rule: {}", run.error());
  // An UPDATE that matches no row still succeeds in SQLite, so the change count is what reveals an
  // unknown id. It is read while the lock is still held, before another statement under that lock
  // can alter it.
  if (guard.db().changes() == 0) return failf("Rule not found: {}", text::quoted_excerpt(id));
  return ok();
}

Status delete_category_rule(std::string_view id) {
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(DELETE_SQL);
  if (!stmt) return failf("Failed to delete rule: {}", stmt.error());
  if (auto bound = stmt->bind_all(id); !bound) {
    return failf("Failed to delete rule: {}", bound.error());
  }
  if (auto run = stmt->run(); !run) return failf("Failed to delete rule: {}", run.error());
  // The change count is not consulted here, so deleting an id that does not exist also succeeds.
  return ok();
}

void bump_rule_match_count(std::string_view id) {
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(BUMP_SQL);
  // Counting is best effort: a failure is dropped, and the match that led here still stands.
  if (!stmt || !stmt->bind_all(id)) return;
  (void)stmt->run();
}

std::vector<RuleCondition> parse_rule_conditions(std::string_view json_text) {
  std::vector<RuleCondition> conditions;
  for (const json::Value& element : parse_array(json_text)) {
    auto field = json::opt_string(element, "field");
    auto op = json::opt_string(element, "op");
    // An element without a field or an operator is dropped, and the remaining conditions alone
    // decide the rule.
    if (!field || !op) continue;
    conditions.push_back({std::move(*field), std::move(*op), json::get_string(element, "value")});
  }
  return conditions;
}

std::vector<RuleAction> parse_rule_actions(std::string_view json_text) {
  std::vector<RuleAction> actions;
  for (const json::Value& element : parse_array(json_text)) {
    auto field = json::opt_string(element, "field");
    if (!field) continue;
    actions.push_back({std::move(*field), json::get_string(element, "value")});
  }
  return actions;
}

// Compares text exactly as passed, so a caller that wants case ignored must lower both sides
// first. An empty value is found in every text: "contains" then holds and "does_not_contain" does
// not.
bool string_op_matches(std::string_view op, std::string_view text, std::string_view value) {
  if (op == "is") return text == value;
  if (op == "is_not") return text != value;
  if (op == "contains") return text.find(value) != std::string_view::npos;
  if (op == "does_not_contain") return !value.empty() && text.find(value) == std::string_view::npos;
  return false;
}

bool rule_condition_matches(const RuleCondition& condition, std::string_view description,
                            std::string_view counterparty, double amount,
                            std::string_view account_id) {
  const std::string& field = condition.field;
  if (field == "description" || field == "counterparty") {
    // Both sides are lowered, so the value "Coffee" is found in "COFFEE HOUSE 12". Account ids
    // below are compared with their case intact.
    const std::string subject = text::ascii_lower(field == "description" ? description : counterparty);
    return string_op_matches(condition.op, subject, text::ascii_lower(condition.value));
  }
  if (field == "account_id") return string_op_matches(condition.op, account_id, condition.value);
  if (field == "amount") return amount_op_matches(condition.op, amount, numbers::read_amount(condition.value));
  // An unknown field fails its condition, and with it the whole rule.
  return false;
}

// Keeps the order of the input, which first_deciding_rule relies on for precedence.
std::vector<PreparedRule> prepare_enabled_rules(const std::vector<CategoryRule>& rules) {
  std::vector<PreparedRule> prepared;
  for (const CategoryRule& rule : rules) {
    if (rule.enabled) prepared.push_back(prepare_rule(rule));
  }
  return prepared;
}

std::optional<RuleMatch> first_deciding_rule(std::span<const PreparedRule> rules,
                                             std::string_view description,
                                             std::string_view counterparty, double amount,
                                             std::string_view account_id) {
  for (const PreparedRule& rule : rules) {
    if (!decides(rule, description, counterparty, amount, account_id)) continue;
    // Only the winner is counted, not later rules that would also have matched. This takes the
    // cache lock and writes to the database, so it applies to every caller of this function.
    bump_rule_match_count(rule.id);
    return rule.outcome;
  }
  return std::nullopt;
}

std::optional<RuleMatch> apply_category_rules(std::string_view description,
                                              std::string_view counterparty,
                                              std::string_view amount,
                                              std::string_view account_id) {
  // Reads and parses all the rules again on each call. For many transactions, prepare the rules
  // once and call first_deciding_rule for each, as test_category_rules does.
  return first_deciding_rule(prepare_enabled_rules(list_category_rules()), description, counterparty,
                             numbers::read_amount(amount), account_id);
}

std::unordered_map<std::string, RuleMatch> test_category_rules(
    const std::vector<CategoryRule>& rules, const std::vector<RuleTestTransaction>& transactions) {
  std::unordered_map<std::string, RuleMatch> matches;
  const std::vector<PreparedRule> prepared = prepare_enabled_rules(rules);
  if (prepared.empty()) return matches;
  for (const RuleTestTransaction& tx : transactions) {
    auto match = first_deciding_rule(prepared, tx.description, tx.counterparty, numbers::read_amount(tx.amount),
                                     tx.account_id);
    // Transactions that no rule decides have no entry in the result. If an id occurs twice, its
    // last match is kept.
    if (match) matches.insert_or_assign(tx.id, std::move(*match));
  }
  return matches;
}

json::Value category_rule_json(const CategoryRule& rule) {
  auto parsed_or_empty = [](std::string_view text) {
    auto parsed = json::parse(text);
    // Unlike parse_array, this passes on valid JSON of another type unchanged; only text that
    // can't be parsed becomes an empty array.
    return parsed ? std::move(*parsed) : json::Value::array();
  };
  return json::Value{
      {"id", rule.id},
      {"stage", rule.stage},
      {"conditions", parsed_or_empty(rule.conditions_json)},
      {"actions", parsed_or_empty(rule.actions_json)},
      {"enabled", rule.enabled},
      {"sort_order", rule.sort_order},
      {"source", rule.source},
      {"match_count", rule.match_count},
      {"created_at", rule.created_at},
      {"updated_at", rule.updated_at},
  };
}

json::Value category_rules_json(const std::vector<CategoryRule>& rules) {
  // Started as an array so that an empty rule list gives [] and not null.
  json::Value out = json::Value::array();
  for (const CategoryRule& rule : rules) out.push_back(category_rule_json(rule));
  return out;
}

}  // namespace kiru::categorize

#undef LOG_TARGET
