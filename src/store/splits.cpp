/*
 * Keeps each transaction's split lines as rows of transaction_splits and hands them back as JSON
 * objects. Replacing and clearing each have one helper with two ways in: the free functions take
 * the store lock themselves, while the WriteBatch methods check usable() and run on the guard the
 * batch holds. A replacement deletes before it inserts, so it needs a transaction around it, which
 * the free function opens and the batch method leaves to its caller.
 */
#include "store/splits.h"

#include "store/connection.h"
#include "store/edits_testing.h"
#include "store/rows.h"
#include "store/sql_helpers.h"
#include "store/write_batch.h"

namespace kiru::store {
namespace {

constexpr std::string_view DELETE_SQL = "DELETE FROM transaction_splits WHERE tx_id = ?1";

// Row of the bulk query: read_split_row's object without its tx_id, filed under it.
struct TxSplit {
  std::string tx_id;
  json::Value line;
};

Result<TxSplit> read_tx_split(const Row& row) {
  auto line = read_split_row(row);
  if (!line) return fail(std::move(line.error()));
  TxSplit out;
  // Read before the erase below, as the row reader leaves tx_id inside the object and the grouped
  // result carries it only as the map key.
  out.tx_id = json::get_string(*line, "tx_id");
  line->erase("tx_id");
  out.line = std::move(*line);
  return out;
}

}  // namespace

namespace {

// The replacement's statements, inside a transaction the caller holds open.
Status replace_splits_on(Db& db, std::string_view tx_id, const std::vector<SplitLine>& lines) {
  // Old lines go first, so an empty `lines` leaves the transaction with none.
  if (Status cleared = exec_bound(db, DELETE_SQL, tx_id); !cleared) {
    return failf("Failed to clear splits: {}", cleared.error());
  }
  auto insert = db.prepare(
      "INSERT INTO transaction_splits (split_id, tx_id, line_no, amount, category, subcategory, "
      "memo, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, datetime('now'))");
  if (!insert) return failf("Failed to prepare split insert: {}", insert.error());
  for (const SplitLine& line : lines) {
    Status status = insert->bind_all(line.split_id, tx_id, line.line_no, line.amount,
                                     line.category, line.subcategory, line.memo);
    if (status) status = insert->run();
    // Stops at the first bad line; undoing the delete and the earlier inserts is left to the
    // surrounding transaction.
    if (!status) return failf("Failed to insert split line: {}", status.error());
  }
  return ok();
}

Status clear_splits_on(Db& db, std::string_view tx_id) {
  return with_context(exec_bound(db, DELETE_SQL, tx_id), "Failed to clear splits");
}

}  // namespace

Status replace_tx_splits(std::string_view tx_id, const std::vector<SplitLine>& lines) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // If three lines are being replaced by two and the second insert fails, the rollback brings all
  // three back.
  return in_transaction(db, "Failed to commit splits", [&] { return replace_splits_on(db, tx_id, lines); });
}

Status clear_tx_splits(std::string_view tx_id) {
  auto guard = lock_cache_db();
  // A single DELETE is atomic in SQLite by itself, so no explicit transaction is opened.
  return clear_splits_on(guard.db(), tx_id);
}

Status WriteBatch::replace_tx_splits(std::string_view tx_id, const std::vector<SplitLine>& lines) {
  if (Status open = usable(); !open) return open;
  return replace_splits_on(guard_.db(), tx_id, lines);
}

Status WriteBatch::clear_tx_splits(std::string_view tx_id) {
  if (Status open = usable(); !open) return open;
  return clear_splits_on(guard_.db(), tx_id);
}

std::vector<json::Value> get_tx_splits(std::string_view tx_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM transaction_splits WHERE tx_id = ?1 ORDER BY line_no", SPLIT_COLUMNS);
  auto guard = lock_cache_db();
  return collect_rows_with_key(guard.db(), sql, tx_id, read_split_row);
}

std::unordered_map<std::string, std::vector<json::Value>> get_all_tx_splits() {
  const std::string sql =
      fmt::format("SELECT {} FROM transaction_splits ORDER BY tx_id, line_no", SPLIT_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  std::unordered_map<std::string, std::vector<json::Value>> by_tx;
  // Rows arrive sorted by line_no within a tx_id, so appending keeps line order. A transaction
  // without split lines gets no key.
  for_each_row(stmt, read_tx_split,
               [&by_tx](TxSplit&& s) { by_tx[std::move(s.tx_id)].push_back(std::move(s.line)); });
  return by_tx;
}

}  // namespace kiru::store
