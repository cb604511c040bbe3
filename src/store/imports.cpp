#include "store/imports.h"

#include "store/connection.h"
#include "store/rows.h"
#include "store/notes.h"
#include "store/sql_helpers.h"
#include "store/tags.h"

namespace kiru::store {
namespace {

constexpr std::string_view FINISHED_AT =
    "finished_at = CASE WHEN ?1 IN ('committed','failed') THEN datetime('now') ELSE '' END";
constexpr std::string_view CLEAR_STAGING_SQL = "DELETE FROM import_rows_staging WHERE job_id = ?1";

Status insert_staging_rows_on(Db& db, std::string_view job_id,
                              const std::vector<ImportStagingRow>& rows) {
  auto stmt = db.prepare(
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

Status create_job_on(Db& db, std::string_view job_id, std::string_view source_type,
                     std::string_view file_name) {
  return with_context(
      exec_bound(db,
                 "INSERT INTO import_jobs (job_id, source_type, status, file_name, started_at) "
                 "VALUES (?1, ?2, 'uploaded', ?3, datetime('now'))",
                 job_id, source_type, file_name),
      "Failed to create import job");
}

Status set_job_status_on(Db& db, std::string_view job_id, std::string_view status,
                         const std::optional<std::string>& stats_json) {
  Status updated =
      stats_json
          ? exec_bound(db,
                       fmt::format("UPDATE import_jobs SET status = ?1, stats_json = ?2, {} "
                                   "WHERE job_id = ?3",
                                   FINISHED_AT),
                       status, *stats_json, job_id)
          : exec_bound(db,
                       fmt::format("UPDATE import_jobs SET status = ?1, {} WHERE job_id = ?2",
                                   FINISHED_AT),
                       status, job_id);
  return with_context(updated, "Failed to update import job");
}

// The statements of one commit, prepared once.
struct CommitStatements {
  Statement insert, savepoint, release, rollback_to;
};

Result<CommitStatements> prepare_commit_statements(Db& db) {
  auto insert = db.prepare(
      "INSERT INTO transactions (id, account_id, amount, date, description, category, "
      "counterparty, tx_type, status, source_type, import_job_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  auto savepoint = db.prepare("SAVEPOINT import_row");
  auto release = db.prepare("RELEASE import_row");
  auto rollback_to = db.prepare("ROLLBACK TO import_row");
  for (const auto* stmt : {&insert, &savepoint, &release, &rollback_to}) {
    if (!*stmt) return failf("Failed to prepare import insert: {}", stmt->error());
  }
  return CommitStatements{std::move(*insert), std::move(*savepoint), std::move(*release),
                          std::move(*rollback_to)};
}

// The job's staged rows by row_no, each through `map`.
template <class Map>
auto read_staging_rows(std::string_view job_id, Map&& map) {
  const std::string sql = fmt::format(
      "SELECT {} FROM import_rows_staging WHERE job_id = ?1 ORDER BY row_no",
      IMPORT_STAGING_COLUMNS);
  auto guard = lock_cache_db();
  return collect_rows_with_key(guard.db(), sql, job_id, map);
}

}  // namespace

Status create_import_job(std::string_view job_id, std::string_view source_type,
                         std::string_view file_name) {
  auto guard = lock_cache_db();
  return create_job_on(guard.db(), job_id, source_type, file_name);
}

Status create_import_job_with_rows(std::string_view job_id, std::string_view source_type,
                                   std::string_view file_name,
                                   const std::vector<ImportStagingRow>& rows) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  return in_transaction(db, "Failed to commit staging", [&]() -> Status {
    Status created = create_job_on(db, job_id, source_type, file_name);
    if (!created) return created;
    return insert_staging_rows_on(db, job_id, rows);
  });
}

Status set_import_job_status(std::string_view job_id, std::string_view status,
                             const std::optional<json::Value>& stats) {
  std::optional<std::string> stats_json;
  if (stats) stats_json = json::dump(*stats);
  auto guard = lock_cache_db();
  return set_job_status_on(guard.db(), job_id, status, stats_json);
}

Status insert_import_staging_rows(std::string_view job_id,
                                  const std::vector<ImportStagingRow>& rows) {
  auto guard = lock_cache_db();
  return insert_staging_rows_on(guard.db(), job_id, rows);
}

Status replace_import_staging_rows(std::string_view job_id,
                                   const std::vector<ImportStagingRow>& rows) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  return in_transaction(db, "Failed to commit staging", [&]() -> Status {
    Status cleared = with_context(exec_bound(db, CLEAR_STAGING_SQL, job_id), "Failed to cleanup staging");
    if (!cleared) return cleared;
    return insert_staging_rows_on(db, job_id, rows);
  });
}

Status clear_import_staging(std::string_view job_id) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(), CLEAR_STAGING_SQL, job_id),
      "Failed to cleanup staging");
}

std::vector<json::Value> get_import_staging_rows(std::string_view job_id) {
  return read_staging_rows(job_id, read_import_staging_row);
}

std::vector<ImportStagingRow> get_import_staging_texts(std::string_view job_id) {
  return read_staging_rows(job_id, read_import_staging_texts);
}

Result<ImportCommitCounts> write_import_commit(std::string_view job_id,
                                               const std::vector<ImportCommitRow>& rows,
                                               int32_t already_skipped) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  DeferredTransaction txn(db);
  if (Status begun = txn.begin(); !begun) {
    return failf("Failed to begin transaction: {}", begun.error());
  }
  auto stmts = prepare_commit_statements(db);
  if (!stmts) return fail(std::move(stmts.error()));
  ImportNoteWriter notes(db);
  ImportTagLinker tags(db);

  ImportCommitCounts counts{0, already_skipped};
  for (const ImportCommitRow& row : rows) {
    if (Status opened = stmts->savepoint.run(); !opened) {
      return failf("Failed to write import: {}", opened.error());
    }
    const CachedTransaction& tx = row.tx;
    Status inserted = stmts->insert.bind_all(tx.id, tx.account_id, tx.amount, tx.date,
                                             tx.description, tx.category, tx.counterparty,
                                             tx.tx_type, tx.status, tx.source_type, job_id);
    if (inserted) inserted = stmts->insert.run();
    if (!inserted) {
      // Some errors end the whole transaction; then nothing of it can be kept.
      if (!txn.still_open()) return failf("Failed to write import: {}", inserted.error());
      (void)stmts->rollback_to.run();
      ++counts.skipped;
    } else {
      // A note or tag that cannot be written does not cost the transaction.
      if (!row.notes.empty()) (void)notes.write(tx.id, row.notes);
      for (const std::string& name : row.tag_names) {
        if (auto tag_id = tags.tag_id(name)) (void)tags.link(tx.id, *tag_id);
      }
      if (!txn.still_open()) return fail("Failed to write import: the transaction was rolled back");
      ++counts.committed;
    }
    if (Status released = stmts->release.run(); !released) {
      return failf("Failed to write import: {}", released.error());
    }
  }

  Status cleared = exec_bound(db, CLEAR_STAGING_SQL, job_id);
  if (!cleared) return failf("Failed to cleanup staging: {}", cleared.error());
  // The rows were read before this transaction; a concurrent commit of the
  // same job may have written and removed them meanwhile.
  if (db.changes() == 0) return failf("No staging rows for job {}", job_id);

  const json::Value stats{{"committed_count", counts.committed}, {"skipped_count", counts.skipped}};
  if (Status set = set_job_status_on(db, job_id, "committed", json::dump(stats)); !set) {
    return fail(std::move(set.error()));
  }
  if (Status done = txn.commit(); !done) return failf("Failed to commit import: {}", done.error());
  return counts;
}

}  // namespace kiru::store
