#include "store/imports.h"

#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

namespace kiru::store {

Status create_import_job(std::string_view job_id, std::string_view source_type,
                         std::string_view file_name) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(),
                 "INSERT INTO import_jobs (job_id, source_type, status, file_name, started_at) "
                 "VALUES (?1, ?2, 'uploaded', ?3, datetime('now'))",
                 job_id, source_type, file_name),
      "Failed to create import job");
}

Status set_import_job_status(std::string_view job_id, std::string_view status,
                             const std::optional<json::Value>& stats) {
  constexpr std::string_view FINISHED_AT =
      "finished_at = CASE WHEN ?1 IN ('committed','failed') THEN datetime('now') ELSE '' END";
  std::optional<std::string> stats_json;
  if (stats) stats_json = json::dump(*stats);

  auto guard = lock_cache_db();
  Status updated =
      stats_json
          ? exec_bound(guard.db(),
                       fmt::format("UPDATE import_jobs SET status = ?1, stats_json = ?2, {} "
                                   "WHERE job_id = ?3",
                                   FINISHED_AT),
                       status, *stats_json, job_id)
          : exec_bound(guard.db(),
                       fmt::format("UPDATE import_jobs SET status = ?1, {} WHERE job_id = ?2",
                                   FINISHED_AT),
                       status, job_id);
  return with_context(updated, "Failed to update import job");
}

Status insert_import_staging_rows(std::string_view job_id,
                                  const std::vector<ImportStagingRow>& rows) {
  auto guard = lock_cache_db();
  auto stmt = guard.db().prepare(
      "INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash, "
      "mapped_tx_json) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return failf("Failed to prepare staging insert: {}", stmt.error());
  for (const ImportStagingRow& row : rows) {
    Status status =
        stmt->bind_all(job_id, row.row_no, row.raw_json, row.normalized_hash, row.mapped_tx_json);
    if (status) status = stmt->run();
    if (!status) return failf("Failed to insert staging row: {}", status.error());
  }
  return ok();
}

Status clear_import_staging(std::string_view job_id) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(), "DELETE FROM import_rows_staging WHERE job_id = ?1", job_id),
      "Failed to cleanup staging");
}

std::vector<json::Value> get_import_staging_rows(std::string_view job_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM import_rows_staging WHERE job_id = ?1 ORDER BY row_no",
      IMPORT_STAGING_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, job_id));
  return collect_rows(stmt, read_import_staging_row);
}

}  // namespace kiru::store
