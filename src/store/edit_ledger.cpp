#include "store/edit_ledger.h"

#include <exception>

#include "common/uuid.h"
#include "store/connection.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

namespace kiru::store {
namespace {

Result<std::string> payload_text(const json::Value& payload) {
  try {
    return json::dump(payload);
  } catch (const std::exception& e) {
    return failf("Failed to serialize edit payload: {}", e.what());
  }
}

}  // namespace

Status append_tx_edit(std::string_view id, std::string_view tx_id, std::string_view op_type,
                      const json::Value& payload, std::string_view actor_id) {
  auto payload_json = payload_text(payload);
  if (!payload_json) return fail(std::move(payload_json.error()));

  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(TX_EDIT_INSERT_SQL);
  Status status = stmt ? ok() : Status(fail(stmt.error()));
  if (status) status = stmt->bind_all(id, tx_id, op_type, *payload_json, actor_id);
  if (status) status = stmt->run();
  if (!status) return failf("Failed to insert edit: {}", status.error());
  return ok();
}

Status WriteBatch::append_tx_edits(const std::vector<std::string>& tx_ids, std::string_view op_type,
                                   const json::Value& payload, std::string_view actor_id) {
  if (Status open = usable(); !open) return open;
  auto payload_json = payload_text(payload);
  if (!payload_json) return fail(std::move(payload_json.error()));
  // One draw of the random source for all of them: one per id was a tenth of
  // a large edit's time.
  const std::vector<std::string> entry_ids = uuid::v4_many(tx_ids.size());
  auto stmt = guard_.db().prepare(TX_EDIT_INSERT_SQL);
  if (!stmt) return failf("Failed to prepare edit insert: {}", stmt.error());
  // A row that fails is left out alone; the first failure is returned.
  Status first_failure = ok();
  for (size_t i = 0; i < tx_ids.size(); ++i) {
    Status status = stmt->bind_all(entry_ids[i], tx_ids[i], op_type, *payload_json, actor_id);
    if (status) status = stmt->run();
    if (!status && first_failure) first_failure = failf("Failed to insert edit: {}", status.error());
  }
  return first_failure;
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
