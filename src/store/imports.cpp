#include "store/imports.h"
#include "store/imports_testing.h"

#include <sqlite3.h>

#include <algorithm>

#include "common/log.h"
#include "common/text.h"
#include "store/connection.h"
#include "store/import_writers.h"
#include "store/rows.h"
#include "store/notes.h"
#include "store/sql_helpers.h"
#include "store/tags.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::imports"

namespace kiru::store {
namespace {

constexpr std::string_view FINISHED_AT =
    "finished_at = CASE WHEN ?1 IN ('committed','failed') THEN datetime('now') ELSE '' END";
constexpr std::string_view CLEAR_STAGING_SQL = "DELETE FROM import_rows_staging WHERE job_id = ?1";

int bind_kept(sqlite3_stmt* stmt, int index, int64_t value) { return sqlite3_bind_int64(stmt, index, value); }
int bind_kept(sqlite3_stmt* stmt, int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text must stay text.
  return sqlite3_bind_text64(stmt, index, text.data() != nullptr ? text.data() : "", text.size(),
                             SQLITE_STATIC, SQLITE_UTF8);
}

// Statement::bind_all for a step's per-row writes, without the copy SQLite
// otherwise takes of every text: each text stays where it is, unchanged, until
// the statement has run, and is bound again before the next run.
template <class... Args>
Status bind_all_kept(Statement& stmt, const Args&... args) {
  int index = 0;
  int rc = SQLITE_OK;
  ((rc = rc == SQLITE_OK ? bind_kept(stmt.handle(), ++index, args) : rc), ...);
  if (rc == SQLITE_OK) return ok();
  return fail(sqlite3_errmsg(sqlite3_db_handle(stmt.handle())));
}

// Stages the rows `next` gives (const ImportStagingRow*), until it gives none.
template <class Next>
Status insert_staging_rows_from(Db& db, std::string_view job_id, Next&& next) {
  auto stmt = db.prepare(
      "INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash, "
      "mapped_tx_json, problem) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!stmt) return failf("Failed to prepare staging insert: {}", stmt.error());
  while (const ImportStagingRow* row = next()) {
    Status status = bind_all_kept(*stmt, job_id, row->row_no, row->raw_json, row->normalized_hash,
                                  row->mapped_tx_json, row->problem);
    if (status) status = stmt->run();
    if (!status) return failf("Failed to insert staging row: {}", status.error());
  }
  return ok();
}

Status insert_staging_rows_on(Db& db, std::string_view job_id,
                              const std::vector<ImportStagingRow>& rows) {
  size_t next = 0;
  return insert_staging_rows_from(db, job_id, [&]() -> const ImportStagingRow* {
    return next < rows.size() ? &rows[next++] : nullptr;
  });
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

// The preview, validation and commit walk each of the job's pages once. With
// the store's usual page cache they would take every page into new memory; a
// small cache used over and over touches a few megabytes, and spills what a
// write has changed to the log as it goes. The usual size comes back afterwards.
class BulkPageCache {
 public:
  explicit BulkPageCache(Db& db) : db_(db) { (void)db_.exec("PRAGMA cache_size=-4096"); }
  ~BulkPageCache() { (void)db_.exec(PAGE_CACHE_PRAGMA); }
  BulkPageCache(const BulkPageCache&) = delete;
  BulkPageCache& operator=(const BulkPageCache&) = delete;

 private:
  Db& db_;
};

// Emptying the staging table frees each of its pages. Where SQLite is built to
// delete securely it zeroes every freed page and writes it through the log and
// the file, which doubles the commit's I/O. FAST still clears deleted rows
// from every page that is written anyway; freed pages go to the free list as
// they are, to be reused by the next write. The setting comes back afterwards.
// So the staged rows (a bank file's raw lines) stay readable in the free pages
// of the database file until those pages are reused or the file is vacuumed.
class FastPageFree {
 public:
  explicit FastPageFree(Db& db) : db_(db) {
    setting_ = query_scalar(db_, "PRAGMA secure_delete", first_i64);
    if (setting_ && *setting_ != FAST) (void)db_.exec("PRAGMA secure_delete=FAST");
  }
  ~FastPageFree() {
    if (setting_ && *setting_ != FAST) (void)db_.exec(fmt::format("PRAGMA secure_delete={}", *setting_));
  }
  FastPageFree(const FastPageFree&) = delete;
  FastPageFree& operator=(const FastPageFree&) = delete;

 private:
  static constexpr int64_t FAST = 2;
  Db& db_;
  std::optional<int64_t> setting_;
};

// The mapping gives every staged row a new hash, in no order: kept up row by
// row, the hash index takes each write on a page of its own, and a large job's
// index outgrows the page cache, so its pages are spilled and read back over
// and over. Inside the mapping's transaction the index is dropped and then
// built again from its own definition in one sorted pass; a rollback brings
// the old one back with everything else.
class HashIndexRebuild {
 public:
  explicit HashIndexRebuild(Db& db) : db_(db) {
    auto sql = query_scalar(db_, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
                            first_text, HASH_INDEX);
    if (sql && db_.exec(fmt::format("DROP INDEX {}", HASH_INDEX))) sql_ = std::move(*sql);
  }
  HashIndexRebuild(const HashIndexRebuild&) = delete;
  HashIndexRebuild& operator=(const HashIndexRebuild&) = delete;

  Status restore() {
    if (sql_.empty()) return ok();
    Status created = db_.exec(sql_);
    if (created) sql_.clear();
    return created;
  }

 private:
  static constexpr std::string_view HASH_INDEX = "idx_import_hash";
  Db& db_;
  std::string sql_;
};

// Deletes the job's staged rows ("Failed to cleanup staging: {}"). When they are
// the only ones, the whole table is emptied, which SQLite does page by page instead of row by row (a trigger
// on the table still sees each row).
Status clear_job_staging(Db& db, std::string_view job_id) {
  const auto other_job = [&](std::string_view sql) {
    return query_scalar(db, sql, first_i64, job_id).has_value();
  };
  if (other_job("SELECT 1 FROM import_rows_staging WHERE job_id < ?1 LIMIT 1") ||
      other_job("SELECT 1 FROM import_rows_staging WHERE job_id > ?1 LIMIT 1")) {
    return with_context(exec_bound(db, CLEAR_STAGING_SQL, job_id), "Failed to cleanup staging");
  }
  return with_context(db.exec("DELETE FROM import_rows_staging"), "Failed to cleanup staging");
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

Status create_import_job_with_rows(std::string_view job_id, std::string_view source_type,
                                   std::string_view file_name,
                                   const std::function<bool(ImportStagingRow& row)>& next) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  BulkPageCache cache(db);
  return in_transaction(db, "Failed to commit staging", [&]() -> Status {
    Status created = create_job_on(db, job_id, source_type, file_name);
    if (!created) return created;
    ImportStagingRow row;
    return insert_staging_rows_from(
        db, job_id, [&]() -> const ImportStagingRow* { return next(row) ? &row : nullptr; });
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
    if (Status cleared = clear_job_staging(db, job_id); !cleared) return cleared;
    return insert_staging_rows_on(db, job_id, rows);
  });
}

Result<ImportMapCounts> map_import_staging_rows(
    std::string_view job_id, const std::function<bool(ImportStagingRow& row)>& map) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // Unlike the other steps, the mapping keeps the store's usual page cache: it
  // rewrites every page of the job and then reads them all back to build the
  // hash index, and a cache that holds them spares spilling each page to the
  // log and reading it back. A job too large for it costs no more than with
  // the small cache.
  DeferredTransaction txn(db);
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to begin transaction: {}", begun.error());
  }
  // The rows are found first and then read one by one, so that no read is
  // stepping through the table while its rows are rewritten.
  auto find = must(db.prepare("SELECT rowid FROM import_rows_staging WHERE job_id = ?1 ORDER BY row_no"));
  must(find.bind_text(1, job_id));
  std::vector<int64_t> rowids;
  for_each_row(find, first_i64, [&rowids](int64_t id) { rowids.push_back(id); });
  find.reset();
  HashIndexRebuild hash_index(db);
  auto read = must(db.prepare(
      fmt::format("SELECT {} FROM import_rows_staging WHERE rowid = ?1", IMPORT_STAGING_COLUMNS)));
  // Written over the row of the same number: the row stays where it was, and
  // the store sees the insert the clear and re-insert made.
  auto write = db.prepare(
      "INSERT INTO import_rows_staging (job_id, row_no, raw_json, normalized_hash, mapped_tx_json, problem) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (job_id, row_no) DO UPDATE SET "
      "raw_json = excluded.raw_json, normalized_hash = excluded.normalized_hash, "
      "mapped_tx_json = excluded.mapped_tx_json, problem = excluded.problem");
  if (!write) return failf("Failed to prepare staging insert: {}", write.error());
  // With no trigger on the table to see the insert, the row is rewritten where
  // it is, which leaves the same row without the insert's attempt and key check.
  const bool no_triggers = !query_scalar(
      db,
      "SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
      "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE",
      first_i64, "import_rows_staging");
  auto rewrite = db.prepare(
      "UPDATE import_rows_staging SET raw_json = ?1, normalized_hash = ?2, mapped_tx_json = ?3, "
      "problem = ?4 WHERE rowid = ?5");
  if (!rewrite) return failf("Failed to prepare staging insert: {}", rewrite.error());
  auto drop = db.prepare("DELETE FROM import_rows_staging WHERE rowid = ?1");
  if (!drop) return failf("Failed to cleanup staging: {}", drop.error());

  ImportMapCounts counts;
  ImportStagingRow row;
  for (const int64_t rowid : rowids) {
    must(read.bind_int(1, rowid));
    bool keep = false;
    int32_t read_row_no = 0;
    if (must(read.step())) {
      if (auto view = skip_bad_row(read_import_staging_view(read.row()))) {
        ++counts.read;
        row.row_no = read_row_no = view->row_no;
        row.raw_json.assign(view->raw_json);
        row.normalized_hash.assign(view->normalized_hash);
        row.mapped_tx_json.assign(view->mapped_tx_json);
        row.problem.assign(view->problem);
        read.reset();
        keep = map(row);
      }
    }
    read.reset();
    const bool in_place = keep && no_triggers && row.row_no == read_row_no;
    Status written =
        in_place ? bind_all_kept(*rewrite, row.raw_json, row.normalized_hash, row.mapped_tx_json, row.problem,
                                 rowid)
        : keep   ? bind_all_kept(*write, job_id, row.row_no, row.raw_json, row.normalized_hash,
                                 row.mapped_tx_json, row.problem)
                 : drop->bind_int(1, rowid);
    if (keep) {
      ++counts.kept;
      if (written) written = in_place ? rewrite->run() : write->run();
      if (!written) return failf("Failed to insert staging row: {}", written.error());
    } else {
      if (written) written = drop->run();
      if (!written) return failf("Failed to cleanup staging: {}", written.error());
    }
  }
  if (counts.read == 0) return counts;  // rolled back: nothing was mapped
  if (Status rebuilt = hash_index.restore(); !rebuilt) {
    return failf("Failed to commit staging: {}", rebuilt.error());
  }
  if (Status done = txn.commit(); !done) return failf("Failed to commit staging: {}", done.error());
  return counts;
}

size_t visit_import_staging_rows(std::string_view job_id,
                                 const std::function<void(const ImportStagingView& row)>& visit) {
  const std::string sql = fmt::format(
      "SELECT {} FROM import_rows_staging WHERE job_id = ?1 ORDER BY row_no", IMPORT_STAGING_COLUMNS);
  auto guard = lock_cache_db();
  BulkPageCache cache(guard.db());
  auto stmt = must(guard.db().prepare(sql));
  must(stmt.bind_text(1, job_id));
  size_t visited = 0;
  for_each_row(stmt, read_import_staging_view, [&](ImportStagingView&& row) {
    ++visited;
    visit(row);
  });
  return visited;
}

int64_t import_staging_row_span(std::string_view job_id, int64_t cap) {
  auto guard = lock_cache_db();
  const auto end = [&](std::string_view which) {
    return query_scalar(guard.db(),
                        fmt::format("SELECT {}(row_no) FROM import_rows_staging WHERE job_id = ?1", which),
                        first_i64, job_id);
  };
  const std::optional<int64_t> first = end("MIN"), last = end("MAX");
  if (!first || !last || *last < *first) return 0;
  const uint64_t span = static_cast<uint64_t>(*last) - static_cast<uint64_t>(*first) + 1;
  return static_cast<int64_t>(std::min<uint64_t>(span, static_cast<uint64_t>(std::max<int64_t>(cap, 0))));
}

Status clear_import_staging(std::string_view job_id) {
  auto guard = lock_cache_db();
  return clear_job_staging(guard.db(), job_id);
}

std::vector<json::Value> get_import_staging_rows(std::string_view job_id) {
  return read_staging_rows(job_id, read_import_staging_row);
}

std::vector<ImportStagingRow> get_import_staging_texts(std::string_view job_id) {
  return read_staging_rows(job_id, read_import_staging_texts);
}

Result<ImportCommitCounts> write_import_commit(
    std::string_view job_id,
    const std::function<bool(const ImportStagingView& staged, ImportCommitRow& row)>& plan) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  BulkPageCache cache(db);
  FastPageFree page_free(db);
  DeferredTransaction txn(db);
  // The write lock first: the staged rows read below are then the ones this
  // commit removes, whatever another process does meanwhile.
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to begin transaction: {}", begun.error());
  }
  auto insert = db.prepare(
      "INSERT INTO transactions (id, account_id, amount, date, description, category, "
      "counterparty, tx_type, status, source_type, import_job_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return failf("Failed to prepare import insert: {}", insert.error());
  auto staged = must(db.prepare(fmt::format(
      "SELECT {} FROM import_rows_staging WHERE job_id = ?1 ORDER BY row_no", IMPORT_STAGING_COLUMNS)));
  must(staged.bind_text(1, job_id));
  ImportNoteWriter notes(db);
  ImportTagLinker tags(db);

  ImportCommitCounts counts;
  int64_t readable = 0;
  ImportCommitRow row;
  for (;;) {
    Result<bool> stepped = staged.step();
    if (!stepped) {
      log_skipped_row(stepped.error());
      break;
    }
    if (!*stepped) break;
    auto view = skip_bad_row(read_import_staging_view(staged.row()));
    if (!view) continue;
    ++readable;
    if (!plan(*view, row)) {
      ++counts.skipped;
      continue;
    }
    const CachedTransaction& tx = row.tx;
    // A failing insert is undone by SQLite with what its triggers wrote; the
    // row then counts as skipped.
    Status inserted = bind_all_kept(*insert, tx.id, tx.account_id, tx.amount, tx.date, tx.description,
                                    tx.category, tx.counterparty, tx.tx_type, tx.status,
                                    tx.source_type, job_id);
    if (inserted) inserted = insert->run();
    if (!inserted) {
      // Some errors end the whole transaction; then nothing of it can be kept.
      if (!txn.still_open()) return failf("Failed to write import: {}", inserted.error());
      ++counts.skipped;
      continue;
    }
    // A note or tag that cannot be written does not cost the transaction; the log
    // keeps the trace of it.
    if (!row.notes.empty()) {
      if (Status noted = notes.write(tx.id, row.notes); !noted) {
        log::warn(LOG_TARGET, "[ZurivoVirid] import note of {} not written: {}", tx.id, noted.error());
      }
    }
    for (const std::string& name : row.tag_names) {
      Status linked = ok();
      if (auto tag_id = tags.tag_id(name)) {
        linked = tags.link(tx.id, *tag_id);
      } else {
        linked = fail(std::move(tag_id.error()));
      }
      if (!linked) log::warn(LOG_TARGET, "[ZurivoVirid] import tag of {} not written: {}", tx.id, linked.error());
    }
    if (!txn.still_open()) return fail("Failed to write import: the transaction was rolled back");
    ++counts.committed;
  }
  staged.reset();
  if (readable == 0) return failf("No staging rows for job {}", text::quoted_excerpt(job_id));

  if (Status cleared = clear_job_staging(db, job_id); !cleared) return fail(cleared.error());
  if (db.changes() == 0) return failf("No staging rows for job {}", text::quoted_excerpt(job_id));

  const json::Value stats{{"committed_count", counts.committed}, {"skipped_count", counts.skipped}};
  if (Status set = set_job_status_on(db, job_id, "committed", json::dump(stats)); !set) {
    return fail(std::move(set.error()));
  }
  if (Status done = txn.commit(); !done) return failf("Failed to commit import: {}", done.error());
  return counts;
}

}  // namespace kiru::store

#undef LOG_TARGET
