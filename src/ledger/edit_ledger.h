// The edit ledger as the edit commands use it: the operation types, the writer
// that appends one entry per changed transaction and never fails its caller, the
// reader of a transaction's annotations (note, tags, split lines), and the id
// lists the commands take from the page. Thread-safe: every call goes through
// the store, one store operation at a time.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kiru::store {
class WriteBatch;
}

namespace kiru::ledger {

// Operation types of ledger entries; every writer uses these exact texts.
namespace op {
inline constexpr std::string_view CATEGORY_OVERRIDE = "category_override";
inline constexpr std::string_view EXCLUDE_TOGGLE = "exclude_toggle";
inline constexpr std::string_view NOTE_SET = "note_set";
inline constexpr std::string_view SPLIT_SET = "split_set";
inline constexpr std::string_view SPLIT_CLEAR = "split_clear";
inline constexpr std::string_view TAGS_ADD = "tags_add";
inline constexpr std::string_view TAGS_REMOVE = "tags_remove";
inline constexpr std::string_view BULK_EDIT = "bulk_edit";
inline constexpr std::string_view BILL_PAID = "bill_paid";
}  // namespace op

// Every entry is made by the user of this machine.
inline constexpr std::string_view LOCAL_ACTOR = "local_user";

// Appends one entry (a new v4 id, actor "local_user") after the change it
// records. It never fails the change: a lost entry (a store error or an
// exception) is logged as a warning and the change stays.
void record_transaction_edit(std::string_view tx_id, std::string_view op_type,
                             const json::Value& payload);

// One entry per id (repeats included), as record_transaction_edit, inside
// `batch`, so that the entries commit with the batch's changes.
void record_transaction_edits(store::WriteBatch& batch, const std::vector<std::string>& tx_ids,
                              std::string_view op_type, const json::Value& payload);

// {"note", "splits", "tags", "tx_id"} of one transaction: its note ("" when
// none), the linked tags that exist and the split lines by line number. The id
// is not looked up. A read the store cannot run gives its empty part and a
// warning.
json::Value transaction_edit_state(const std::string& tx_id);

}  // namespace kiru::ledger
