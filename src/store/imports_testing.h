// For tests only: what imports.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "store/imports.h"

namespace kiru::store {

// Deletes the job's staged rows. Error: "Failed to cleanup staging: {}".
Status clear_import_staging(std::string_view job_id);

// A new job, status "uploaded". Error (an existing id among others): "Failed to
// create import job: {}".
Status create_import_job(std::string_view job_id, std::string_view source_type,
                         std::string_view file_name);

// StagedImportRow objects of the job by row_no (see read_import_staging_row:
// JSON texts that do not parse read as null). Unreadable rows are skipped; a
// damaged database file throws StoreError.
std::vector<json::Value> get_import_staging_rows(std::string_view job_id);

// The same rows with their four columns as stored, nothing parsed: for callers
// that read a few members of many rows.
std::vector<ImportStagingRow> get_import_staging_texts(std::string_view job_id);

// Stages the rows in order, each committing on its own: after "Failed to insert
// staging row: {}" (for one, a row number already staged) the earlier rows stay.
// Other error: "Failed to prepare staging insert: {}".
Status insert_import_staging_rows(std::string_view job_id,
                                  const std::vector<ImportStagingRow>& rows);

// Deletes the job's staged rows and stages `rows` in their place, all in one
// transaction: on any error nothing changes. Errors: "Failed to begin
// transaction: {}", "Failed to cleanup staging: {}", "Failed to prepare staging
// insert: {}", "Failed to insert staging row: {}", "Failed to commit staging: {}".
Status replace_import_staging_rows(std::string_view job_id,
                                   const std::vector<ImportStagingRow>& rows);

}  // namespace kiru::store
