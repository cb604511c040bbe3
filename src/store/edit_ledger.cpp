#include "store/edit_ledger.h"

#include <exception>

#include "store/connection.h"

namespace kiru::store {

Status append_tx_edit(std::string_view id, std::string_view tx_id, std::string_view op_type,
                      const json::Value& payload, std::string_view actor_id) {
  std::string payload_json;
  try {
    payload_json = json::dump(payload);
  } catch (const std::exception& e) {
    return failf("Failed to serialize edit payload: {}", e.what());
  }

  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(TX_EDIT_INSERT_SQL);
  Status status = stmt ? ok() : Status(fail(stmt.error()));
  if (status) status = stmt->bind_all(id, tx_id, op_type, payload_json, actor_id);
  if (status) status = stmt->run();
  if (!status) return failf("Failed to insert edit: {}", status.error());
  return ok();
}

std::unordered_set<std::string> get_category_override_tx_ids() {
  std::unordered_set<std::string> ids;
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "SELECT DISTINCT tx_id FROM transaction_edits WHERE op_type = 'category_override'");
  if (!stmt) return ids;
  for (;;) {
    auto stepped = stmt->step();
    if (!stepped || !*stepped) break;
    if (auto id = stmt->row().text(0)) ids.insert(std::move(*id));
  }
  return ids;
}

}  // namespace kiru::store
