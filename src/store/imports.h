// The file-import pipeline's tables: one job row per import with its status and
// statistics, and the job's rows staged between the import steps. Thread-safe:
// each call is one locked operation.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "store/transactions.h"

namespace kiru::store {

// One row of the imported file as the caller stages it.
struct ImportStagingRow {
  int32_t row_no = 0;
  std::string raw_json;         // the row as read, as JSON text
  std::string normalized_hash;  // duplicate detection; empty before mapping
  std::string mapped_tx_json = "{}";
};

// A new job, status "uploaded". Error (an existing id among others): "Failed to
// create import job: {}".
Status create_import_job(std::string_view job_id, std::string_view source_type,
                         std::string_view file_name);

// Sets the status, stamps finished_at for "committed" and "failed" and clears
// it for any other status, and replaces stats_json with the compact `stats`
// when given. An unknown id is no error. Error: "Failed to update import job: {}".
Status set_import_job_status(std::string_view job_id, std::string_view status,
                             const std::optional<json::Value>& stats);

// Stages the rows in order, each committing on its own: after "Failed to insert
// staging row: {}" (for one, a row number already staged) the earlier rows stay.
// Other error: "Failed to prepare staging insert: {}".
Status insert_import_staging_rows(std::string_view job_id,
                                  const std::vector<ImportStagingRow>& rows);

// A new job (as create_import_job) and its staged rows, in one transaction: on
// any error neither is written. Errors: "Failed to begin transaction: {}",
// "Failed to create import job: {}", "Failed to prepare staging insert: {}",
// "Failed to insert staging row: {}", "Failed to commit staging: {}".
Status create_import_job_with_rows(std::string_view job_id, std::string_view source_type,
                                   std::string_view file_name,
                                   const std::vector<ImportStagingRow>& rows);

// Deletes the job's staged rows and stages `rows` in their place, all in one
// transaction: on any error nothing changes. Errors: "Failed to begin
// transaction: {}", "Failed to cleanup staging: {}", "Failed to prepare staging
// insert: {}", "Failed to insert staging row: {}", "Failed to commit staging: {}".
Status replace_import_staging_rows(std::string_view job_id,
                                   const std::vector<ImportStagingRow>& rows);

// Deletes the job's staged rows. Error: "Failed to cleanup staging: {}".
Status clear_import_staging(std::string_view job_id);

// StagedImportRow objects of the job by row_no (see read_import_staging_row:
// JSON texts that do not parse read as null). Unreadable rows are skipped; a
// damaged database file throws StoreError.
std::vector<json::Value> get_import_staging_rows(std::string_view job_id);

// The same rows with their four columns as stored, nothing parsed: for callers
// that read a few members of many rows.
std::vector<ImportStagingRow> get_import_staging_texts(std::string_view job_id);

// One transaction an import commit writes, with the note and tag names kept
// beside it (empty: none).
struct ImportCommitRow {
  CachedTransaction tx;  // written with its source_type; import_job_id is the job
  std::string notes;
  std::vector<std::string> tag_names;
};

struct ImportCommitCounts {
  int32_t committed = 0;
  int32_t skipped = 0;
};

// Writes a whole import commit in one transaction: each row under its own
// savepoint (a row that cannot be inserted is rolled back and counted skipped,
// with no note or tag; a note or tag that fails is left out and the row kept),
// then removes the job's staged rows and sets the job "committed" with
// {"committed_count", "skipped_count"} (`already_skipped` plus the rows that
// failed). On error everything is rolled back: "Failed to begin transaction:
// {}", "Failed to prepare import insert: {}", "Failed to write import: {}" (the
// database ended the transaction), "Failed to cleanup staging: {}", "No staging
// rows for job {}" (another commit removed them first), "Failed to update import
// job: {}", "Failed to commit import: {}".
Result<ImportCommitCounts> write_import_commit(std::string_view job_id,
                                               const std::vector<ImportCommitRow>& rows,
                                               int32_t already_skipped);

}  // namespace kiru::store
