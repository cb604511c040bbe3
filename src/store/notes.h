// One free-text note per transaction, written by the user or by the CSV import
// (last write wins for the text; the row keeps its first writer in updated_by).
// No length limit here. Thread-safe: each call is one locked operation.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/result.h"

namespace kiru::store {

// The note, or nothing when there is none or anything fails.
std::optional<std::string> get_tx_note(std::string_view tx_id);

// Every note by transaction id. Unreadable rows are skipped; a damaged database
// file throws StoreError.
std::unordered_map<std::string, std::string> get_all_tx_notes();

}  // namespace kiru::store
