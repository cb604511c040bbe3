// For tests only: appends one edit-ledger row on its own, with the id given, so a test
// can lay out a ledger. Product code writes entries with their change through
// write_recorded_edit (write_batch.h). Thread-safe: one statement under the store lock.
#pragma once
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Appends one row: `payload` stored as compact JSON text (object keys in byte
// order), `created_at` the database's UTC time. Errors: "Failed to serialize edit
// payload: {}" or "Failed to insert edit: {}" (a duplicate id among others); nothing
// is written then.
Status append_tx_edit(std::string_view id, std::string_view tx_id, std::string_view op_type,
                      const json::Value& payload, std::string_view actor_id);

}  // namespace kiru::store
