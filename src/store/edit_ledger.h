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

// Operation types of ledger entries; every writer uses these exact texts.
namespace edit_op {
// The op type whose rows mark a transaction's category as the user's own.
inline constexpr std::string_view CATEGORY_OVERRIDE = "category_override";
inline constexpr std::string_view EXCLUDE_TOGGLE = "exclude_toggle";
inline constexpr std::string_view NOTE_SET = "note_set";
inline constexpr std::string_view SPLIT_SET = "split_set";
inline constexpr std::string_view SPLIT_CLEAR = "split_clear";
inline constexpr std::string_view TAGS_ADD = "tags_add";
inline constexpr std::string_view TAGS_REMOVE = "tags_remove";
inline constexpr std::string_view BULK_EDIT = "bulk_edit";
inline constexpr std::string_view BILL_PAID = "bill_paid";
}  // namespace edit_op

// Every entry is made by the user of this machine.
inline constexpr std::string_view LOCAL_ACTOR = "local_user";

// A change is written with its entries by write_recorded_edit (write_batch.h), in
// one transaction; nothing appends an entry on its own.

// The transactions with at least one "category_override" row (exact op type).
// Failures are silent: the ids read so far, or none.
std::unordered_set<std::string> get_category_override_tx_ids();

}  // namespace kiru::store
