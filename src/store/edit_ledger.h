// The append-only ledger of hand-made changes to transactions (splits, tags,
// exclusion, category overrides, notes, bulk edits, bills paid), and the set of
// transactions the user gave a category by hand. Rows are never updated or
// deleted one by one; only the purge and the wipe remove them. Thread-safe:
// each call is one statement under the store lock.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// The op type whose rows mark a transaction's category as the user's own.
inline constexpr std::string_view CATEGORY_OVERRIDE_OP = "category_override";

// The insert of one row, ?1 id, ?2 tx_id, ?3 op_type, ?4 payload text, ?5 actor;
// for operations that append rows inside their own transaction. Many entries
// with the changes they record: WriteBatch::append_tx_edits (write_batch.h).
inline constexpr std::string_view TX_EDIT_INSERT_SQL =
    "INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json, actor_id, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";

// Appends one row: `id` a fresh v4 UUID, `payload` stored as compact JSON text
// (object keys in byte order), `created_at` the database's UTC time. The store
// checks neither the op type nor the payload. Errors: "Failed to serialize edit
// payload: {}" or "Failed to insert edit: {}" (a duplicate id among others);
// nothing is written then.
Status append_tx_edit(std::string_view id, std::string_view tx_id, std::string_view op_type,
                      const json::Value& payload, std::string_view actor_id);

// The transactions with at least one "category_override" row (exact op type).
// Failures are silent: the ids read so far, or none.
std::unordered_set<std::string> get_category_override_tx_ids();

}  // namespace kiru::store
