#include "categorize/rule_learning.h"

#include <optional>
#include <string>
#include <vector>

#include "categorize/payee_cache.h"
#include "categorize/rules.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "store/connection.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::rules"

namespace kiru::categorize {
namespace {

constexpr std::string_view COUNT_SQL =
    "SELECT COUNT(*) FROM transactions t JOIN transaction_intelligence ti ON t.id = ti.tx_id "
    "WHERE (LOWER(t.counterparty) LIKE ?1 OR LOWER(t.description) LIKE ?1) "
    "AND ti.category = ?2";

constexpr std::string_view LEARNED_SOURCE = "auto_learned";

// The counterparty as given, else the first three words of the description.
std::optional<std::string> learning_key(std::string_view description,
                                        std::string_view counterparty) {
  if (!counterparty.empty()) return std::string(counterparty);
  const auto words = take_significant_words(letters_to_spaces(text::ascii_lower(description)), 3);
  if (words.empty()) return std::nullopt;
  return text::join(words, " ");
}

std::string learned_conditions(const std::string& key) {
  json::Ordered condition = json::Ordered::object();
  condition["field"] = "counterparty";
  condition["op"] = "contains";
  condition["value"] = key;
  return json::dump(json::Ordered::array({condition}));
}

std::string learned_actions(std::string_view category, std::string_view subcategory) {
  json::Ordered actions = json::Ordered::array();
  for (auto [field, value] : {std::pair{"category", category}, std::pair{"subcategory", subcategory}}) {
    json::Ordered action = json::Ordered::object();
    action["field"] = field;
    action["value"] = std::string(value);
    actions.push_back(std::move(action));
  }
  return json::dump(actions);
}

// The first learned rule whose counterparty condition and the key contain one another.
std::optional<CategoryRule> find_learned_rule(const std::string& key) {
  const std::string lowered_key = text::ascii_lower(key);
  for (CategoryRule& rule : list_category_rules()) {
    if (rule.source != LEARNED_SOURCE) continue;
    for (const RuleCondition& condition : parse_rule_conditions(rule.conditions_json)) {
      if (condition.field != "counterparty" || condition.op != "contains") continue;
      const std::string value = text::ascii_lower(condition.value);
      if (value == lowered_key || lowered_key.find(value) != std::string::npos ||
          value.find(lowered_key) != std::string::npos) {
        return std::move(rule);
      }
    }
  }
  return std::nullopt;
}

// Stored transactions containing the key whose classified category is `category`.
std::optional<int64_t> count_matching(const std::string& key, std::string_view category) {
  const std::string pattern = "%" + text::ascii_lower(key) + "%";
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(COUNT_SQL);
  if (!stmt || !stmt->bind_all(pattern, category)) return std::nullopt;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto count = stmt->row().i64(0);
  if (!count) return std::nullopt;
  return *count;
}

void learn(std::string_view description, std::string_view counterparty,
           std::string_view category, std::string_view subcategory) {
  const auto key = learning_key(description, counterparty);
  if (!key || key->empty() || category.empty()) return;
  const std::string actions = learned_actions(category, subcategory);

  if (auto rule = find_learned_rule(*key)) {
    (void)update_category_rule(rule->id, rule->conditions_json, actions, rule->stage, true);
    return;
  }

  const auto count = count_matching(*key, category);
  if (!count || *count <= 2) return;
  if (!insert_category_rule(learned_conditions(*key), actions, "default", LEARNED_SOURCE)) return;
  log::info(LOG_TARGET, "[Rules] Auto-learned rule: '{}' \u2192 {}", *key, category);
}

}  // namespace

std::string letters_to_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t len = text::char_len_at(text, i);
    out.push_back(len == 1 && text::is_ascii_letter(text[i]) ? text[i] : ' ');
    i += len;
  }
  return out;
}

void auto_learn_category_rule(std::string_view description, std::string_view counterparty,
                              std::string_view category, std::string_view subcategory) {
  try {
    learn(description, counterparty, category, subcategory);
  } catch (const store::StoreError&) {
    // The correction itself is already stored; learning just does not happen.
  }
}

}  // namespace kiru::categorize

#undef LOG_TARGET
