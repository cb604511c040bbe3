/*
 * Writes rows to transaction_edits and reads back which transactions have a category set by hand.
 * A recorded edit opens a batch, runs the caller's change in it, adds one ledger row per
 * transaction id to the same batch and commits last, so change and rows land together. The
 * single-row writer and the reader take the store lock themselves, while the batch insert uses the
 * guard its batch holds. Both inserts share one SQL text.
 */
#include "store/edit_ledger.h"

#include <exception>

#include "common/log.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/edit_ledger_testing.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::edit_ledger"

namespace kiru::store {
namespace {

// The insert of one row, ?1 id, ?2 tx_id, ?3 op_type, ?4 payload text, ?5 actor.
constexpr std::string_view TX_EDIT_INSERT_SQL =
    "INSERT INTO transaction_edits (id, tx_id, op_type, op_payload_json, actor_id, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";

// Turns an exception from json::dump into a failed Result, so both writers can return it before
// they prepare a statement.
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
  // Serialized before the lock is taken, so other users of the store do not wait for it.
  auto payload_json = payload_text(payload);
  if (!payload_json) return fail(std::move(payload_json.error()));

  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(TX_EDIT_INSERT_SQL);
  // Carries the first failure through prepare, bind and run: later steps are skipped, and stmt is
  // dereferenced only once it is known to hold a statement.
  Status status = stmt ? ok() : Status(fail(stmt.error()));
  if (status) status = stmt->bind_all(id, tx_id, op_type, *payload_json, actor_id);
  if (status) status = stmt->run();
  if (!status) return failf("Failed to insert edit: {}", status.error());
  return ok();
}

Status WriteBatch::append_tx_edits(const std::vector<std::string>& tx_ids, std::string_view op_type,
                                   const json::Value& payload, std::string_view actor_id) {
  if (Status open = usable(); !open) return open;
  // The rows share one payload, so its text is made once and bound again for each id.
  auto payload_json = payload_text(payload);
  if (!payload_json) return fail(std::move(payload_json.error()));
  // One draw of the random source for all of them: one per id was a tenth of
  // a large edit's time.
  const std::vector<std::string> entry_ids = uuid::v4_many(tx_ids.size());
  auto stmt = guard_.db().prepare(TX_EDIT_INSERT_SQL);
  if (!stmt) return failf("Failed to prepare edit insert: {}", stmt.error());
  // A row that fails is left out alone; the first failure is returned.
  Status first_failure = ok();
  // With ids a, b, c and failures at b and c, the row for a is inserted and b's error is the one
  // returned.
  for (size_t i = 0; i < tx_ids.size(); ++i) {
    Status status = stmt->bind_all(entry_ids[i], tx_ids[i], op_type, *payload_json, actor_id);
    if (status) status = stmt->run();
    if (!status && first_failure) first_failure = failf("Failed to insert edit: {}", status.error());
  }
  return first_failure;
}

Status write_recorded_edit(const EditEntries& entries, std::string_view commit_error,
                           const std::function<Status(WriteBatch&)>& change) {
  WriteBatch batch;
  if (!batch.begun()) return batch.begun();
  // Returning before the commit rolls the whole edit back.
  if (Status changed = change(batch); !changed) {
    // Commits what the change wrote before it failed. The commit's own result is dropped because
    // the caller gets the change's error, and the ledger step below is not reached.
    if (entries.failed == FailedChange::keeps_rows_before) (void)batch.commit(commit_error);
    return changed;
  }
  if (Status recorded = batch.append_tx_edits(entries.tx_ids, entries.op_type, entries.payload, entries.actor_id);
      !recorded) {
    // Returning here skips the commit and so undoes the change too; otherwise the change is
    // committed with whatever entries did go in.
    if (entries.lost == LostEntry::undoes_the_edit) return recorded;
    log::warn(LOG_TARGET, "[Ledger] Could not record {} for {} transaction(s): {}", entries.op_type,
              entries.tx_ids.size(), recorded.error());
  }
  return batch.commit(commit_error);
}

std::unordered_set<std::string> get_category_override_tx_ids() {
  std::unordered_set<std::string> ids;
  auto guard = lock_cache_db();
  // The literal must stay equal to edit_op::CATEGORY_OVERRIDE, or rows written under that constant
  // are no longer found.
  auto stmt = guard.db().prepare(
      "SELECT DISTINCT tx_id FROM transaction_edits WHERE op_type = 'category_override'");
  if (!stmt) return ids;
  for (;;) {
    auto stepped = stmt->step();
    if (!stepped || !*stepped) break;
    // A row whose id cannot be read is passed over, while a failed step ends the loop just as the
    // last row does.
    if (auto id = stmt->row().text(0)) ids.insert(std::move(*id));
  }
  return ids;
}

}  // namespace kiru::store

#undef LOG_TARGET
