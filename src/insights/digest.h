// The financial-data digest of the insights request: the cached transactions,
// their intelligence categories and the cached accounts condensed into the
// figures of an InsightsDigestData and written out as text. Thread-safe: the
// store is read under its lock, all working state is local to one call.
#pragma once
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "insights/digest_data.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::insights {

// The figures of `txs` (newest first, as ensure_cached gives them) with the
// intelligence map and accounts given, every date key taken from `now` in the
// local zone. Pure; never fails: unreadable amounts and balances count as 0.
InsightsDigestData compute_insights_digest(const std::vector<store::CachedTransaction>& txs,
                                           const store::TxIntelligenceMap& intel,
                                           const std::vector<json::Value>& accounts, time::SysTime now);

// The digest text of `txs`: the intelligence map and the cached accounts read
// once from the store, the clock read once.
std::string build_insights_digest(const std::vector<store::CachedTransaction>& txs);

}  // namespace kiru::insights
