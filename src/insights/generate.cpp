/*
 * Answers a request for spending insights from the stored row or, on a miss, from the model. The
 * cache key is taken first, then the transactions are read, digested and sent as one request. The
 * reply is cut down to its JSON array, sorted by monthly savings and filtered, in that order,
 * because the filter stops at its limit and would otherwise keep whichever entries the model
 * listed first. The same key is used for the lookup and the save.
 */
#include "insights/generate.h"

#include <optional>
#include <utility>

#include "analytics/orderings.h"
#include "common/log.h"
#include "common/text.h"
#include "insights/digest.h"
#include "insights/prompt.h"
#include "llm/config.h"
#include "llm/transport.h"
#include "merchants/merchant_store.h"
#include "store/cached_results.h"
#include "store/cached_transactions.h"
#include "store/fingerprint.h"
#include "store/intelligence.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::insights::generate"

namespace kiru::insights {

namespace {

// Counts entries that pass the filter, not entries in the reply.
constexpr size_t MAX_INSIGHTS = 10;
constexpr double MIN_MONTHLY_SAVINGS = 5.0;

// The member as a number when it is a JSON number of any kind.
std::optional<double> number_member(const json::Value& v, const char* key) {
  // An entry that is not an object has no number, so the sort ranks it as 0 and the filter drops
  // it.
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The match is exact and case-sensitive: "High" or a numeric confidence fails.
bool has_confidence_word(const json::Value& v) {
  if (!v.is_object()) return false;
  auto it = v.find("confidence");
  if (it == v.end() || !it->is_string()) return false;
  const auto& word = it->get_ref<const std::string&>();
  return word == "high" || word == "medium" || word == "low";
}

}  // namespace

std::vector<json::Value> parse_insights_reply(std::string_view reply) {
  const std::string_view trimmed = text::trim(reply);
  const size_t open = trimmed.find('[');
  const size_t close = trimmed.rfind(']');
  // The default sends a reply without a usable pair of brackets, such as "] none [", through the
  // same parse to an empty list.
  std::string_view candidate = "[]";
  // For "Sure: [1, 2] ok" the candidate is "[1, 2]".
  if (open != std::string_view::npos && close != std::string_view::npos && close > open)
    candidate = trimmed.substr(open, close - open + 1);
  auto parsed = json::parse(candidate);
  if (!parsed.has_value() || !parsed->is_array()) return {};
  return std::move(parsed->get_ref<json::Value::array_t&>());
}

void sort_by_savings_monthly_desc(std::vector<json::Value>& insights) {
  analytics::stable_sort_by_key_desc(insights, [](const json::Value& v) {
    return number_member(v, "potential_savings_monthly").value_or(0.0);
  });
}

std::vector<json::Value> filter_savings_opportunities(const std::vector<json::Value>& insights,
                                                      size_t limit) {
  std::vector<json::Value> kept;
  for (const json::Value& v : insights) {
    // Tested before an entry is added, so a limit of 0 keeps none.
    if (kept.size() >= limit) break;
    const auto savings = number_member(v, "potential_savings_monthly");
    // The bound is inclusive: 5.0 stays and 4.99 goes.
    if (savings.has_value() && *savings >= MIN_MONTHLY_SAVINGS && has_confidence_word(v)) kept.push_back(v);
  }
  return kept;
}

std::string insights_cache_key() {
  return store::cache_key_of({store::compute_tx_fingerprint(), merchants::merchant_revision(),
                              store::compute_intelligence_fingerprint()});
}

Result<json::Value> teller_get_insights() {
  // A hit needs only to know there are transactions; they are read on a miss.
  constexpr const char* NO_DATA = "No transaction data available. Sync your bank accounts first.";
  if (!store::has_cached_transactions()) return fail(NO_DATA);

  // An empty key (a fingerprint that could not be read) is a miss and is not saved.
  const std::string key = insights_cache_key();
  if (auto cached = store::get_cached_insights(key)) {
    log::info(LOG_TARGET, "[Insights] Returning cached insights (tx fingerprint + merchant revision unchanged)");
    return std::move(*cached);
  }
  log::info(LOG_TARGET, "[Insights] Cache miss \u2014 generating fresh insights via LLM");

  // Without a model the miss ends here: the refusal needs no transaction read.
  const auto config = llm::resolve_power_llm_config();
  if (!config.has_value())
    return fail("No LLM configured. Set up an AI provider in Settings to get spending insights.");
  const auto kept = store::ensure_cached_shared();
  // A reference into what `kept` holds, so `kept` has to stay in scope while it is used.
  const std::vector<store::CachedTransaction>& txs = *kept;
  if (txs.empty()) return fail(NO_DATA);
  const std::string request = build_insights_request(build_insights_digest(txs));
  // Anthropic's transport only for the exact provider "anthropic".
  auto reply = llm::call_llm(*config, request);
  // Returns ahead of the save, which leaves the earlier row in place.
  if (!reply.has_value()) return failf("LLM call failed: {}", reply.error());

  std::vector<json::Value> insights = parse_insights_reply(*reply);
  sort_by_savings_monthly_desc(insights);
  json::Value result = json::Value::object();
  result["insights"] = json::Value(filter_savings_opportunities(insights, MAX_INSIGHTS));

  // A failed save costs a later call another model request; this caller still gets the result.
  if (auto saved = store::save_cached_insights(key, result); !saved.has_value())
    log::warn(LOG_TARGET, "[Insights] Failed to cache insights: {}", saved.error());
  return result;
}

}  // namespace kiru::insights

#undef LOG_TARGET
