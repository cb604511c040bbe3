#include "categorize/rule_learning.h"
#include "categorize/rule_learning_testing.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "categorize/payee_cache.h"
#include "categorize/rules.h"
#include "categorize/substring_counter.h"
#include "common/json.h"
#include "common/log.h"
#include "common/text.h"
#include "store/connection.h"
#include "store/db.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::rule_learning"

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

// The rank list_category_rules orders stages by.
int stage_rank(std::string_view stage) {
  if (stage == "pre") return 0;
  if (stage == "default") return 1;
  if (stage == "post") return 2;
  return 3;
}

// The learned rules' counterparty "contains" conditions, lowered, in list order,
// read once for all the keys of one correction. A rule learned meanwhile is put
// where a fresh listing would put it.
class LearnedRules {
 public:
  LearnedRules() {
    for (CategoryRule& rule : list_category_rules()) {
      if (rule.source != LEARNED_SOURCE) continue;
      Entry entry{std::move(rule.id), std::move(rule.conditions_json), std::move(rule.stage),
                  0, rule.sort_order, {}};
      entry.rank = stage_rank(entry.stage);
      for (const RuleCondition& condition : parse_rule_conditions(entry.conditions_json)) {
        if (condition.field != "counterparty" || condition.op != "contains") continue;
        entry.values.push_back(text::ascii_lower(condition.value));
      }
      entries_.push_back(std::move(entry));
    }
  }

  struct Entry {
    std::string id;
    std::string conditions_json;
    std::string stage;
    int rank = 0;
    int32_t sort_order = 0;
    std::vector<std::string> values;
  };

  // The first rule whose condition value and the key contain one another.
  const Entry* find(const std::string& lowered_key) const {
    for (const Entry& entry : entries_) {
      for (const std::string& value : entry.values) {
        if (lowered_key.find(value) != std::string::npos ||
            value.find(lowered_key) != std::string::npos) {
          return &entry;
        }
      }
    }
    return nullptr;
  }

  // A rule just inserted with stage "default" and the default sort order: after
  // every rule listed before or beside it.
  void add(std::string id, std::string conditions_json, const std::string& key) {
    Entry entry{std::move(id), std::move(conditions_json), "default", stage_rank("default"), 0,
                {text::ascii_lower(key)}};
    auto at = std::upper_bound(entries_.begin(), entries_.end(), entry,
                               [](const Entry& a, const Entry& b) {
                                 return std::pair(a.rank, a.sort_order) < std::pair(b.rank, b.sort_order);
                               });
    entries_.insert(at, std::move(entry));
  }

 private:
  std::vector<Entry> entries_;
};

// LIKE '%key%' over lower-cased text is plain containment of the lower-cased
// key when the key is ASCII without wildcards or NUL (ASCII never sits inside a
// multi-byte character) and well within the pattern length SQLite accepts.
bool like_is_containment(std::string_view lowered) {
  if (lowered.size() > 1000) return false;
  return std::none_of(lowered.begin(), lowered.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || c == '%' || c == '_' || c == '\0';
  });
}

// SQLite compares a LIKE operand as a C string.
std::string_view up_to_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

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

// Stored transactions containing each key whose classified category is the
// correction's: the keys LIKE reads as plain text in one pass over the
// transactions of that category, the others by the count statement each.
class KeyCounts {
 public:
  KeyCounts(const std::vector<std::string>& keys, std::string_view category)
      : keys_(keys), category_(category), pattern_of_(keys.size(), -1) {
    std::unordered_map<std::string, int32_t> index;
    for (size_t i = 0; i < keys.size(); ++i) {
      std::string lowered = text::ascii_lower(keys[i]);
      if (!like_is_containment(lowered)) continue;
      auto [it, added] = index.try_emplace(lowered, static_cast<int32_t>(patterns_.size()));
      if (added) patterns_.push_back(std::move(lowered));
      pattern_of_[i] = it->second;
    }
  }

  std::optional<int64_t> of(size_t key) {
    if (pattern_of_[key] < 0) return count_matching(keys_[key], category_);
    if (!plain_) plain_ = count_plain();
    if (plain_->empty()) return std::nullopt;  // the pass failed
    return (*plain_)[static_cast<size_t>(pattern_of_[key])];
  }

 private:
  std::vector<int64_t> count_plain() const {
    SubstringCounter counter(patterns_);
    auto guard = store::lock_cache_db();
    auto stmt = guard.db().prepare(CANDIDATES_SQL);
    if (!stmt || !stmt->bind_all(category_)) return {};
    for (;;) {
      auto stepped = stmt->step();
      if (!stepped) return {};
      if (!*stepped) break;
      const store::Row row = stmt->row();
      std::array<std::string_view, 2> parts;
      size_t used = 0;
      for (int col = 0; col < 2; ++col) {
        auto value = row.opt_text_view(col);
        if (!value) return {};
        if (*value) parts[used++] = up_to_nul(**value);
      }
      counter.add_text(std::span(parts.data(), used));
    }
    return counter.counts();
  }

  static constexpr std::string_view CANDIDATES_SQL =
      "SELECT LOWER(t.counterparty), LOWER(t.description) FROM transactions t "
      "JOIN transaction_intelligence ti ON t.id = ti.tx_id WHERE ti.category = ?1";

  const std::vector<std::string>& keys_;
  std::string_view category_;
  std::vector<int32_t> pattern_of_;  // -1: counted by the statement
  std::vector<std::string> patterns_;
  std::optional<std::vector<int64_t>> plain_;
};

void learn(std::span<const CorrectedTransaction> corrected, std::string_view category,
           std::string_view subcategory) {
  if (category.empty()) return;
  // A key met again would find the rule its first learning left, or the same count.
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const CorrectedTransaction& tx : corrected) {
    auto key = learning_key(tx.description, tx.counterparty);
    if (key && !key->empty() && seen.insert(*key).second) keys.push_back(std::move(*key));
  }
  if (keys.empty()) return;
  const std::string actions = learned_actions(category, subcategory);
  LearnedRules rules;
  KeyCounts counts(keys, category);

  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    if (const LearnedRules::Entry* rule = rules.find(text::ascii_lower(key))) {
      if (Status updated = update_category_rule(rule->id, rule->conditions_json, actions, rule->stage, true);
          !updated) {
        log::warn(LOG_TARGET, "[Rules] Could not update learned rule {}: {}", rule->id, updated.error());
      }
      continue;
    }
    const auto count = counts.of(i);
    if (!count || *count <= 2) continue;
    std::string conditions = learned_conditions(key);
    auto id = insert_category_rule(conditions, actions, "default", LEARNED_SOURCE);
    if (!id) {
      log::warn(LOG_TARGET, "[Rules] Could not learn a rule for '{}': {}", key, id.error());
      continue;
    }
    rules.add(std::move(*id), std::move(conditions), key);
    log::info(LOG_TARGET, "[Rules] Auto-learned rule: '{}' \u2192 {}", key, category);
  }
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
  const CorrectedTransaction one{description, counterparty};
  auto_learn_category_rules(std::span(&one, 1), category, subcategory);
}

void auto_learn_category_rules(std::span<const CorrectedTransaction> corrected,
                               std::string_view category, std::string_view subcategory) {
  try {
    learn(corrected, category, subcategory);
  } catch (const store::StoreError& e) {
    // The correction itself is already stored; learning just does not happen.
    log::warn(LOG_TARGET, "[Rules] Could not learn from the correction: {}", e.what());
  }
}

}  // namespace kiru::categorize

#undef LOG_TARGET
