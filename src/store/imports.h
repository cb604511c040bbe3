// The file-import pipeline's tables: one job row per import with its status and
// statistics, and the job's rows staged between the import steps. Thread-safe:
// each call is one locked operation.
#pragma once
#include <cstdint>
#include <functional>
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
  // Why the row cannot be imported as it stands (its field count differs from
  // the header's, its amount is no number); empty when nothing is known wrong.
  std::string problem{};
};

// A staged row as stored, its texts borrowed from the store: valid only inside
// the call that hands it out.
struct ImportStagingView {
  int32_t row_no = 0;
  std::string_view raw_json, normalized_hash, mapped_tx_json, problem;
};

// Sets the status, stamps finished_at for "committed" and "failed" and clears
// it for any other status, and replaces stats_json with the compact `stats`
// when given. An unknown id is no error. Error: "Failed to update import job: {}".
Status set_import_job_status(std::string_view job_id, std::string_view status,
                             const std::optional<json::Value>& stats);

// A new job (as create_import_job) and its staged rows, in one transaction: on
// any error neither is written. Errors: "Failed to begin transaction: {}",
// "Failed to create import job: {}", "Failed to prepare staging insert: {}",
// "Failed to insert staging row: {}", "Failed to commit staging: {}".
Status create_import_job_with_rows(std::string_view job_id, std::string_view source_type,
                                   std::string_view file_name,
                                   const std::vector<ImportStagingRow>& rows);
// The same with the rows made one at a time while they are written: `next`
// fills its row (the one it was given last time) and says true, or says false
// after the last.
Status create_import_job_with_rows(std::string_view job_id, std::string_view source_type,
                                   std::string_view file_name,
                                   const std::function<bool(ImportStagingRow& row)>& next);

struct ImportMapCounts {
  int64_t read = 0;  // the readable rows the mapping was given
  int64_t kept = 0;
};

// Rewrites the job's staged rows in place, in row_no order and in one
// transaction: `map` gets each readable row (as get_import_staging_texts reads
// it) and rewrites its texts and says true, or says false to drop it; rows that
// cannot be read are dropped too. The rows left are exactly what deleting the
// job's rows and staging the mapped ones (replace_import_staging_rows) leaves.
// When no row is readable nothing changes and `read` is 0. Errors: "Failed to
// begin transaction: {}", "Failed to prepare staging insert: {}", "Failed to
// insert staging row: {}", "Failed to cleanup staging: {}", "Failed to commit
// staging: {}"; then nothing changes. A damaged database file throws StoreError.
Result<ImportMapCounts> map_import_staging_rows(
    std::string_view job_id, const std::function<bool(ImportStagingRow& row)>& map);

// Calls `visit` on each readable staged row of the job in row_no order (rows
// that cannot be read are logged and skipped) and gives the number visited. A
// damaged database file throws StoreError.
size_t visit_import_staging_rows(std::string_view job_id,
                                 const std::function<void(const ImportStagingView& row)>& visit);

// At least the number of the job's staged rows, read from the ends of their
// row numbers without walking them: the span of those numbers, at most `cap`
// (0 when there are none or they cannot be read).
int64_t import_staging_row_span(std::string_view job_id, int64_t cap);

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

// Writes a whole import commit in one transaction: `plan` gets each readable
// staged row of the job in row_no order and fills the transaction to write
// (the row it was given last time) and says true, or says false to skip the
// row. A row that cannot be inserted is undone with what its statement and
// triggers wrote and counted skipped, with no note or tag; a note or tag that
// fails is left out and the row kept. Then the job's staged rows are removed
// and the job set "committed" with {"committed_count", "skipped_count"}. On
// error everything is rolled back: "Failed to begin transaction: {}", "Failed
// to prepare import insert: {}", "Failed to write import: {}" (the database
// ended the transaction), "No staging rows for job {}" (none readable, or
// another commit removed them first), "Failed to cleanup staging: {}", "Failed
// to update import job: {}", "Failed to commit import: {}".
Result<ImportCommitCounts> write_import_commit(
    std::string_view job_id,
    const std::function<bool(const ImportStagingView& staged, ImportCommitRow& row)>& plan);

}  // namespace kiru::store
