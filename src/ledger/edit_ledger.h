// The edit ledger as the edit commands use it: the operation types and the reader
// of a transaction's annotations (note, tags, split lines). Thread-safe: every call
// goes through the store, one store operation at a time.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "store/edit_ledger.h"

namespace kiru::ledger {

// Operation types of ledger entries and the one actor, as the store names them. A
// change and its entries are written together by store::write_recorded_edit.
namespace op = store::edit_op;
using store::LOCAL_ACTOR;

// {"note", "splits", "tags", "tx_id"} of one transaction: its note ("" when
// none), the linked tags that exist and the split lines by line number. The id
// is not looked up. A read the store cannot run gives its empty part and a
// warning.
json::Value transaction_edit_state(const std::string& tx_id);

}  // namespace kiru::ledger
