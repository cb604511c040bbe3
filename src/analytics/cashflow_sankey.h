// The cash-flow diagram of one period: income sources flowing into "Total
// Income", and that node flowing out into the spending categories and, when
// income exceeds spending, "Free Cash". One computed diagram per period is kept
// in the store and reused while the transactions, their classification and the
// options are unchanged. Safe from any thread; two callers computing one period
// at once both save, the later save wins.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::analytics {

// The options digest of the cache key: the first 12 hex digits of SHA-256 over
// `options` as compact JSON (members in byte order, null as "null").
std::string sankey_options_digest(const json::Value& options);

// {"period", "nodes", "links", "totals"} for the transactions whose date begins
// with `period_key` + "-" ("2024" a year, "2024-03" a month). Transfers are left
// out unless `options` is an object whose "exclude_transfers" is the JSON
// boolean false. A stored diagram with the same key is answered as stored,
// without reading any transaction; a fresh one is saved, and a failed save is
// only logged. Error: the store's text when the transactions or their
// classification cannot be read; nothing is saved then.
Result<json::Value> build_cashflow_sankey(std::string_view period_key, const json::Value& options);

}  // namespace kiru::analytics
