// One set of changes (category, tags, exclusion, merchant override) applied to
// many transactions, chosen by an id list or by the advanced-query filter, and
// the advanced query itself. One edit is one store transaction: its changes and
// their ledger entries commit together; a failed change is reported in the
// result while the others still run.
// Thread-safe; the bodies keep no state.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

// Applies `operations` of the request to its targets (the string ids of
// `tx_ids` when that is an array, else the ids the filter `filter` selects), in
// the fixed order category (with subcategory), tags_add, tags_remove, excluded,
// merchant_override, a target that fails ending its operation (the ones before
// it keep the change); then records one "bulk_edit" entry per target carrying
// `operations` as received (null when absent); all in one store transaction.
// {"affected", "ok"}, plus "errors" (["tags_add: {}", ...], an operation's first
// failing target's text, or "bulk_edit: {}" when the transaction could not begin
// or commit, and then nothing was written) and "ok": false when one failed. An
// entry that cannot be appended is logged; the changes stay.
Result<json::Value> bulk_edit_transactions(const json::Value& apply_json);

// {"transactions": [row, ...]}: the rows the filter selects, newest first, at
// most 10,000.
Result<json::Value> query_transactions(const json::Value& filter_json);

}  // namespace kiru::ledger
