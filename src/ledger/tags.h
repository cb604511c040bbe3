// Tag links of transactions: adding or removing every (transaction, tag) pair of
// two id lists, then recording one ledger entry per transaction id. Thread-safe;
// the bodies keep no state.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

// Links each string id of `tx_ids_json` with each string id of `tag_ids_json`
// (neither looked up, repeats kept; an existing link stays as it is).
// {"ok": true, "tag_count", "tx_count"}. Errors: "Failed to prepare tag map
// insert: {}", "Failed to add tag: {}"; pairs before the failing one stay linked
// and no entry is recorded.
Result<json::Value> add_transaction_tags(const json::Value& tx_ids_json,
                                         const json::Value& tag_ids_json);

// The same for removing links; a missing link is no error. Errors: "Failed to
// prepare tag map delete: {}", "Failed to remove tag: {}".
Result<json::Value> remove_transaction_tags(const json::Value& tx_ids_json,
                                            const json::Value& tag_ids_json);

}  // namespace kiru::ledger
