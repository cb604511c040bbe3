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

// Deletes the job's staged rows. Error: "Failed to cleanup staging: {}".
Status clear_import_staging(std::string_view job_id);

// StagedImportRow objects of the job by row_no (see read_import_staging_row:
// JSON texts that do not parse read as null). Unreadable rows are skipped; a
// damaged database file throws StoreError.
std::vector<json::Value> get_import_staging_rows(std::string_view job_id);

}  // namespace kiru::store
