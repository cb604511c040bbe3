// The user's category, exclusion flag and note for stored transactions. Each
// body writes through the store, then records one ledger entry per named
// transaction, and answers a small result object or the store's error text.
// Thread-safe; the bodies keep no state.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

inline constexpr size_t MAX_NOTE_CHARS = 1000;

// Gives the string ids of `tx_ids_json` the category and subcategory together
// with their "category_override" entries, all or nothing, then lets the
// categoriser learn from each id found among the stored transactions.
// {"category", "ok": true, "subcategory", "tx_count"}; on error nothing changed.
Result<json::Value> override_transaction_category(const json::Value& tx_ids_json,
                                                  const std::string& category,
                                                  const std::string& subcategory);

// Sets (not inverts) the flag of each id. {"excluded", "ok": true, "tx_count"}.
// Errors: "Failed to prepare exclude update: {}", "Failed to set excluded: {}"
// (ids before the failing one keep the new flag; no entry is recorded).
Result<json::Value> toggle_transaction_exclusion(const json::Value& tx_ids_json, bool excluded);

// Stores the note unchanged (empty included). {"ok": true, "tx_id"}. Errors:
// "Note exceeds maximum length of 1000 characters" (counted in Unicode scalar
// values), "Failed to set note: {}".
Result<json::Value> set_transaction_note(const std::string& tx_id, const std::string& note);

}  // namespace kiru::ledger
