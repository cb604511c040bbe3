/*
 * Turns the page's rule commands into calls on the rules engine and shapes the outcome as JSON.
 * Create, update and delete pass an engine error back through fail and otherwise answer with ok.
 * The preview reads the rules, the transactions and their intelligence once each, then runs the
 * one rule over the transactions in turn. No state is kept here between calls.
 */
#include <utility>
#include <vector>

#include "categorize/commands.h"
#include "categorize/rules.h"
#include "common/text.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::categorize {
namespace {

constexpr size_t TEST_MATCH_LIMIT = 20;
constexpr std::string_view DEFAULT_STAGE = "default";

}  // namespace

Result<json::Value> category_rules_list() {
  return json::Value{{"rules", category_rules_json(list_category_rules())}};
}

Result<json::Value> category_rules_create(const std::string& conditions_json,
                                          const std::string& actions_json,
                                          const std::optional<std::string>& stage) {
  auto id = insert_category_rule(conditions_json, actions_json, stage.value_or(std::string(DEFAULT_STAGE)),
                                 "manual");
  if (!id) return fail(std::move(id.error()));
  return json::Value{{"ok", true}, {"id", std::move(*id)}};
}

Result<json::Value> category_rules_update(const std::string& id,
                                          const std::string& conditions_json,
                                          const std::string& actions_json,
                                          const std::optional<std::string>& stage,
                                          const std::optional<bool>& enabled) {
  // An update writes the whole rule rather than patching it: leaving out enabled on a disabled
  // rule turns it on again, and leaving out stage moves the rule back to default, so a caller
  // passes both to keep them.
  auto updated = update_category_rule(id, conditions_json, actions_json,
                                      stage.value_or(std::string(DEFAULT_STAGE)),
                                      enabled.value_or(true));
  if (!updated) return fail(std::move(updated.error()));
  return json::Value{{"ok", true}};
}

Result<json::Value> category_rules_delete(const std::string& id) {
  if (auto deleted = delete_category_rule(id); !deleted) return fail(std::move(deleted.error()));
  return json::Value{{"ok", true}};
}

Result<json::Value> category_rules_test(const std::string& id) {
  std::optional<CategoryRule> tested;
  for (CategoryRule& rule : list_category_rules()) {
    if (rule.id == id) {
      tested = std::move(rule);
      break;
    }
  }
  if (!tested) return failf("Rule not found: {}", text::quoted_excerpt(id));
  const std::vector<CategoryRule> rules = {std::move(*tested)};

  const std::vector<store::CachedTransaction> transactions = store::get_all_cached_transactions();
  const store::TxIntelligenceMap intelligence = store::get_tx_intelligence_map();

  json::Value matches = json::Value::array();
  for (const store::CachedTransaction& tx : transactions) {
    // One transaction per call lets the loop stop at the limit: rows after the twentieth match are
    // not tested, and so do not raise the stored match count.
    const std::vector<RuleTestTransaction> one = {
        {tx.id, tx.description, tx.counterparty, tx.amount, tx.account_id}};
    if (!test_category_rules(rules, one).contains(tx.id)) continue;
    const auto intel = intelligence.find(tx.id);
    matches.push_back(json::Value{
        {"id", tx.id},
        {"description", tx.description},
        {"counterparty", tx.counterparty},
        {"amount", tx.amount},
        {"date", tx.date},
        {"current_category", intel == intelligence.end() ? std::string() : intel->second.category.str()},
    });
    if (matches.size() == TEST_MATCH_LIMIT) break;
  }
  // Counts the rows listed, not everything the rule catches: a rule that fits 35 transactions
  // reports 20 here, one that fits 7 reports 7.
  const size_t count = matches.size();
  return json::Value{{"rule_id", id}, {"match_count", count}, {"matches", std::move(matches)}};
}

}  // namespace kiru::categorize
