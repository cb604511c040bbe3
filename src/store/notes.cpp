/*
 * Stores one note per transaction and reads notes back singly or as a map. Local edits and the
 * import run the same upsert and differ in the writer name they bind. The free functions take the
 * store lock themselves, while WriteBatch and ImportNoteWriter work on a connection they already
 * have.
 */
#include "store/notes.h"
#include "store/notes_testing.h"

#include <utility>

#include "store/connection.h"
#include "store/import_writers.h"
#include "store/edits_testing.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

namespace kiru::store {
namespace {

// updated_by is missing from the update part on purpose of the first-writer rule: if the import
// writes "A" and the user then writes "B", the row holds "B" with a new updated_at but still says
// "import".
constexpr std::string_view NOTE_UPSERT_SQL =
    "INSERT INTO transaction_notes (tx_id, note, updated_at, updated_by) "
    "VALUES (?1, ?2, datetime('now'), ?3) "
    "ON CONFLICT(tx_id) DO UPDATE SET note = excluded.note, updated_at = excluded.updated_at";

// Takes no lock, so the caller must hold it.
Status write_note_on(Db& db, std::string_view tx_id, std::string_view note, std::string_view writer) {
  return with_context(exec_bound(db, NOTE_UPSERT_SQL, tx_id, note, writer), "Failed to set note");
}

// An error in either column fails the whole row, so no half-read pair reaches the map.
Result<std::pair<std::string, std::string>> read_note_pair(const Row& row) {
  auto tx_id = row.text(0);
  if (!tx_id) return fail(std::move(tx_id.error()));
  auto note = row.text(1);
  if (!note) return fail(std::move(note.error()));
  return std::pair{std::move(*tx_id), std::move(*note)};
}

}  // namespace

Status set_tx_note(std::string_view tx_id, std::string_view note) {
  auto guard = lock_cache_db();
  return write_note_on(guard.db(), tx_id, note, LOCAL_ACTOR);
}

Status WriteBatch::set_tx_note(std::string_view tx_id, std::string_view note) {
  // An unusable batch returns its own error before the connection is touched. The batch's guard_
  // supplies the connection, so no lock is taken here.
  if (Status open = usable(); !open) return open;
  return write_note_on(guard_.db(), tx_id, note, LOCAL_ACTOR);
}

Status upsert_import_note(std::string_view tx_id, std::string_view note) {
  auto guard = lock_cache_db();
  return ImportNoteWriter(guard.db()).write(tx_id, note);
}

Status ImportNoteWriter::write(std::string_view tx_id, std::string_view note) {
  // The statement is prepared on the first write and kept for the following ones, so a long import
  // prepares it once. A failed prepare leaves stmt_ empty, and the next call tries again.
  if (!stmt_) {
    auto prepared = db_.prepare(NOTE_UPSERT_SQL);
    if (!prepared) return failf("Failed to set note: {}", prepared.error());
    stmt_.emplace(std::move(*prepared));
  }
  // A failed bind skips the run, so nothing is written with incomplete parameters.
  Status status = stmt_->bind_all(tx_id, note, std::string_view("import"));
  if (status) status = stmt_->run();
  return with_context(status, "Failed to set note");
}

std::optional<std::string> get_tx_note(std::string_view tx_id) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare("SELECT note FROM transaction_notes WHERE tx_id = ?1");
  if (!stmt || !stmt->bind_text(1, tx_id)) return std::nullopt;
  auto stepped = stmt->step();
  // The first test is a failed step, the second a query without a row; the caller sees the same
  // empty result for both.
  if (!stepped || !*stepped) return std::nullopt;
  auto note = stmt->row().text(0);
  if (!note) return std::nullopt;
  return std::move(*note);
}

std::unordered_map<std::string, std::string> get_all_tx_notes() {
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare("SELECT tx_id, note FROM transaction_notes"));
  std::unordered_map<std::string, std::string> notes;
  for_each_row(stmt, read_note_pair, [&notes](std::pair<std::string, std::string>&& p) {
    notes.insert_or_assign(std::move(p.first), std::move(p.second));
  });
  return notes;
}

}  // namespace kiru::store
