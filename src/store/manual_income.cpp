/*
 * Keeps the table of hand-entered income sources, one row per source_id, and reads it back as JSON
 * objects, as a set of tokens or as a fingerprint. The calls that write or list take the store
 * lock first and hold it until they return, so a result reflects a single state of the table. A
 * failed write comes back as an error with its own prefix.
 */
#include "store/manual_income.h"

#include "store/connection.h"
#include "store/fingerprint.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

namespace kiru::store {


Status upsert_manual_income_source(const json::Value& source) {
  const std::string source_id = json::get_string(source, "source_id");
  const std::string name = json::get_string(source, "name");
  const double amount = json::get_number(source, "amount", 0.0);
  const std::string frequency = json::get_string(source, "frequency", "monthly");
  const std::string category = json::get_string(source, "category", "Income");
  const std::string subcategory = json::get_string(source, "subcategory");
  const std::string token = json::get_string(source, "normalized_token");
  const std::string notes = json::get_string(source, "notes");

  // The fields are read out of the JSON before this point, so the lock covers only the statement.
  auto guard = lock_cache_db();
  // A conflict on source_id turns the insert into an update that leaves created_at alone. It
  // stamps updated_at even when no value differs, and the fingerprint reads that column.
  return with_context(
      exec_bound(guard.db(),
                 "INSERT INTO manual_income_sources (source_id, name, amount, frequency, "
                 "category, subcategory, normalized_token, notes, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'), datetime('now')) "
                 "ON CONFLICT(source_id) DO UPDATE SET name = excluded.name, "
                 "amount = excluded.amount, frequency = excluded.frequency, "
                 "category = excluded.category, subcategory = excluded.subcategory, "
                 "normalized_token = excluded.normalized_token, notes = excluded.notes, "
                 "updated_at = datetime('now')",
                 source_id, name, amount, frequency, category, subcategory, token, notes),
      "Failed to upsert manual income source");
}

Status delete_income_source_row(std::string_view source_id) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(), "DELETE FROM manual_income_sources WHERE source_id = ?1", source_id),
      "Failed to delete manual income source");
}

Result<int64_t> clear_manual_income_sources() {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  Status cleared = db.exec("DELETE FROM manual_income_sources");
  if (!cleared) return failf("Failed to clear manual income sources: {}", cleared.error());
  // Read under the same lock as the DELETE, before another locked call can run a statement and
  // replace the count. An empty table gives 0.
  return db.changes();
}

std::vector<json::Value> list_manual_income_sources() {
  const std::string sql = fmt::format("SELECT {} FROM manual_income_sources ORDER BY name",
                                      MANUAL_INCOME_SOURCE_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows(stmt, read_manual_income_source_row);
}

std::unordered_set<std::string> get_income_tokens() {
  auto guard = lock_cache_db();
  // A NULL token is filtered out too, because a comparison with NULL is not true in SQL. Sources
  // that share a token collapse into one set entry.
  auto stmt = must(guard.db().prepare(
      "SELECT normalized_token FROM manual_income_sources WHERE normalized_token != ''"));
  std::unordered_set<std::string> tokens;
  for_each_row(stmt, first_text, [&tokens](std::string&& t) { tokens.insert(std::move(t)); });
  return tokens;
}

std::string compute_income_sources_fingerprint() {
  // The row count is there for deletions, which can leave the latest updated_at as it was:
  // removing an older one of 3 sources turns "mi|3|..." into "mi|2|...". COALESCE is needed
  // because MAX over no rows is NULL, and joining NULL with || would make the whole text NULL.
  return fingerprint_of_query("manual income",
                              "SELECT 'mi|' || (SELECT COUNT(*) FROM manual_income_sources) || '|' || "
                              "(SELECT COALESCE(MAX(updated_at), '') FROM manual_income_sources)");
}

}  // namespace kiru::store
