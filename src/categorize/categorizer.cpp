#include "categorize/categorizer.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <unordered_map>

#include "analytics/flow.h"
#include "analytics/name_cleaning.h"
#include "store/bank_categories.h"
#include "categorize/payee_cache.h"
#include "categorize/rules.h"
#include "common/json.h"
#include "common/log.h"
#include "common/numbers.h"
#include "common/text.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "merchants/merchant_category.h"
#include "platform/runtime.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::categorize::categorizer"

namespace kiru::categorize {
namespace {

constexpr size_t REPLY_EXCERPT_BYTES = 200;
// A batch is split into lanes of at least this many inputs, at most MAX_LANES.
constexpr size_t INPUTS_PER_LANE = 4096;
constexpr size_t MAX_LANES = 4;
// The most inputs whose keys are worked out ahead of the in-order pass.
constexpr size_t INPUTS_PER_BLOCK = size_t{1} << 14;

struct Leftover {
  std::string key;
  size_t position;
  std::string payee;
};

PayeeMap load_cache_or_empty() {
  try {
    return load_payee_cache();
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<llm::LlmConfig> resolve_config_or_none() {
  try {
    return llm::resolve_balanced_llm_config();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void save_cache_logged(const PayeeMap& cache) {
  try {
    save_payee_cache(cache);
  } catch (const std::exception& e) {
    log::warn(LOG_TARGET, "[Categorizer] save_cache task panicked: {}", e.what());
  }
}

std::string corrected(std::string_view category, const CategorizerInput& in) {
  return analytics::sign_aware_category(category, in.amount, in.account_type, in.description,
                                        in.counterparty);
}

// What merchant intelligence says of one description and counterparty, before
// the sign correction. A batch holds many rows of few payees: each pair is looked
// up once in a lane.
class MerchantVerdicts {
 public:
  const std::optional<std::string>& of(const CategorizerInput& in) {
    key_.assign(in.description);
    key_ += '\0';
    key_ += in.counterparty;
    if (auto it = verdicts_.find(key_); it != verdicts_.end()) return it->second;
    std::optional<std::string> verdict;
    const std::string merchant =
        in.merchant_name ? std::string(*in.merchant_name) : analytics::normalize_merchant_name(in.description);
    if (!merchant.empty()) verdict = merchants::categorize_by_merchant(merchant, in.description, in.counterparty);
    return verdicts_.emplace(key_, std::move(verdict)).first->second;
  }

 private:
  std::string key_;
  std::unordered_map<std::string, std::optional<std::string>> verdicts_;
};

// The category merchant intelligence (sign-corrected) or one of `rules` (as
// written) gives, or nothing.
std::optional<std::string> local_decision(const CategorizerInput& in, std::span<const PreparedRule> rules,
                                          MerchantVerdicts& verdicts) {
  if (const auto& category = verdicts.of(in)) return corrected(*category, in);
  auto rule = first_deciding_rule(rules, in.description, in.counterparty, in.amount, "");
  if (rule && !rule->category.empty()) return rule->category;
  return std::nullopt;
}

// The model's answers for the payee table, or an empty map after a logged problem.
std::map<std::string, std::string> ask_model(const std::map<std::string, std::string>& payees) {
  auto config = resolve_config_or_none();
  if (!config) {
    log::warn(LOG_TARGET, "[Categorizer] No LLM configured, skipping AI categorization");
    return {};
  }
  std::vector<std::string> keys;
  keys.reserve(payees.size());
  for (const auto& [key, payee] : payees) keys.push_back(key);  // byte order
  const std::string prompt = build_categorization_prompt(number_payees_for_prompt(keys, 0, payees));
  auto reply = llm::call_llm(*config, prompt);
  if (!reply) {
    log::warn(LOG_TARGET, "[Categorizer] LLM call failed: {}", reply.error());
    return {};
  }
  return parse_categorization_reply(*reply, keys);
}

// Strips whole-reply code fences; markers inside the text stay.
std::string_view strip_reply_fences(std::string_view reply) {
  std::string_view s = text::trim(reply);
  while (s.starts_with("```json")) s.remove_prefix(7);
  while (s.starts_with("```")) s.remove_prefix(3);
  while (s.ends_with("```")) s.remove_suffix(3);
  return text::trim(s);
}

}  // namespace

bool is_known_category(std::string_view name) {
  return std::find(CATEGORIES.begin(), CATEGORIES.end(), name) != CATEGORIES.end();
}

std::vector<std::string> categorize_transactions(const std::vector<CategorizerInput>& inputs) {
  PayeeMap cache = load_cache_or_empty();
  // One reading of the rules serves the whole batch.
  const std::vector<PreparedRule> rules = prepare_enabled_rules(list_category_rules());
  std::vector<std::string> result(inputs.size());
  std::vector<Leftover> leftovers;

  // Each input's key and local decision depend on that input alone: a large batch
  // works them out in lanes, and the cache is then read and written in input order.
  // The batch goes in blocks, so that the keys of a whole import are not held at once.
  struct LocalPass {
    std::string key;
    std::optional<std::string> decided;
  };
  std::vector<LocalPass> local(std::min(inputs.size(), INPUTS_PER_BLOCK));
  for (size_t block = 0; block < inputs.size(); block += INPUTS_PER_BLOCK) {
    const size_t count = std::min(INPUTS_PER_BLOCK, inputs.size() - block);
    platform::parallel_slices(count, INPUTS_PER_LANE, MAX_LANES, [&](size_t begin, size_t end) {
      MerchantVerdicts verdicts;
      for (size_t k = begin; k < end; ++k) {
        const CategorizerInput& in = inputs[block + k];
        local[k].key = build_payee_cache_key(in.description, in.counterparty, in.amount, in.account_type);
        local[k].decided = local_decision(in, rules, verdicts);
      }
    });

    for (size_t k = 0; k < count; ++k) {
      const size_t i = block + k;
      const CategorizerInput& in = inputs[i];
      std::string& key = local[k].key;
      if (auto& decided = local[k].decided) {
        result[i] = *decided;
        cache[key] = std::move(*decided);
        continue;
      }
      if (auto hit = cache.find(key); hit != cache.end()) {
        result[i] = corrected(hit->second, in);
        continue;
      }
      // What the bank filed the row under stands where nothing here knows better;
      // it is the transaction's, not the payee's, so the cache does not learn it.
      if (const auto bank = store::category_of_bank_category(in.bank_category)) {
        result[i] = *bank;
        continue;
      }
      leftovers.push_back({std::move(key), i, in.counterparty.empty() ? in.description : in.counterparty});
    }
  }

  if (!leftovers.empty()) {
    std::map<std::string, std::string> payees;  // first payee text per key wins
    for (const auto& left : leftovers) payees.try_emplace(left.key, left.payee);
    const auto answers = ask_model(payees);
    for (const auto& left : leftovers) {
      auto answer = answers.find(left.key);
      if (answer == answers.end()) {
        result[left.position] = std::string(UNCATEGORIZED);
        continue;
      }
      result[left.position] = corrected(answer->second, inputs[left.position]);
      cache[left.key] = result[left.position];
    }
  }

  save_cache_logged(cache);
  return result;
}

std::vector<std::string> number_payees_for_prompt(const std::vector<std::string>& ordered_keys,
                                                  size_t first_number,
                                                  const std::map<std::string, std::string>& payees) {
  std::vector<std::string> lines;
  lines.reserve(ordered_keys.size());
  for (size_t i = 0; i < ordered_keys.size(); ++i) {
    auto payee = payees.find(ordered_keys[i]);
    lines.push_back(fmt::format("{}. {}", first_number + i + 1,
                                payee == payees.end() ? std::string_view() : std::string_view(payee->second)));
  }
  return lines;
}

std::string build_categorization_prompt(const std::vector<std::string>& payee_lines) {
  std::vector<std::string> names(CATEGORIES.begin(), CATEGORIES.end());
  std::vector<std::string> lines = {
      "Categorize each transaction payee into exactly one category.",
      "",
      "Categories: " + text::join(names, ", "),
      "",
      "Payees:",
      text::join(payee_lines, "\n"),
      "",
      "Respond with ONLY a JSON object mapping each payee number to its category. Example:",
      R"({"1": "Groceries", "2": "Food & Dining", "3": "Shopping"})",
      "",
      "If unsure, use your best guess based on the payee name. Respond with ONLY the JSON, no other text.",
  };
  return text::join(lines, "\n");
}

std::map<std::string, std::string> parse_categorization_reply(
    std::string_view reply, const std::vector<std::string>& ordered_keys) {
  auto parsed = json::parse_or_error(strip_reply_fences(reply));
  if (!parsed) {
    log::warn(LOG_TARGET, "[Categorizer] Failed to parse LLM response: {} \u2014 response: {}",
              parsed.error(), text::cut_bytes(reply, REPLY_EXCERPT_BYTES));
    return {};
  }
  std::map<std::string, std::string> answers;
  if (!parsed->is_object()) return answers;
  // Members come in byte order of their names, so "1" after "01" wins.
  for (const auto& [name, value] : parsed->items()) {
    auto number = numbers::parse_u64(name);
    if (!number || *number < 1 || *number > ordered_keys.size()) continue;
    if (!value.is_string()) continue;
    const auto& category = value.get_ref<const std::string&>();
    if (!is_known_category(category)) continue;
    answers[ordered_keys[*number - 1]] = category;
  }
  return answers;
}

}  // namespace kiru::categorize

#undef LOG_TARGET
