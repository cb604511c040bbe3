// The model-written spending insights: up to ten savings opportunities asked of
// the "power"-tier model from the digest of the cached data, kept in the store's
// one insights row until the transactions, the merchant store or the
// transaction intelligence change. Thread-safe: nothing is shared between calls
// but the store; two concurrent misses both ask the model and the later write
// wins.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::insights {

// The elements of the JSON array in `reply`: the text from its first "[" to its
// last "]" after trimming, or nothing when that is not an array. Never fails.
std::vector<json::Value> parse_insights_reply(std::string_view reply);

// By "potential_savings_monthly" (a JSON number, else 0), largest first; equal
// savings keep their order.
void sort_by_savings_monthly_desc(std::vector<json::Value>& insights);

// The entries, in order, whose "potential_savings_monthly" is a JSON number of at
// least 5 and whose "confidence" is exactly "high", "medium" or "low"; at most
// `limit` of them. Kept entries are passed on untouched.
std::vector<json::Value> filter_savings_opportunities(const std::vector<json::Value>& insights,
                                                      size_t limit);

// "key of transactions|merchant revision|key of intelligence"; empty when a
// fingerprint cannot be read.
std::string insights_cache_key();

// {"insights": [...]}: the stored result while its key holds, else a fresh one
// from the model, stored before it is answered. Errors: "No transaction data
// available. Sync your bank accounts first.", "No LLM configured. Set up an AI
// provider in Settings to get spending insights.", "LLM call failed: {}"; none of
// them touches the stored row.
Result<json::Value> teller_get_insights();

}  // namespace kiru::insights
