// Transactions imported from a CSV file as a staged job of four steps: the
// preview reads the file and stages its rows, the mapping turns them into
// transactions by a column mapping, the validation counts new, duplicate and
// incomplete rows, the commit writes them. Between the steps the job lives only
// in the store's import tables. Thread-safe: the bodies keep no state, and the
// mappings and commits of one job are serialised.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::ledger {

// Why a staged row is not imported, as validation reports it. The preview
// finds the first (the header's field count is known only to it), each mapping
// the second.
std::string field_count_problem(size_t header_fields, size_t fields);
bool is_field_count_problem(std::string_view problem);
inline constexpr std::string_view AMOUNT_PROBLEM = "Amount is not a number";
// Past 2^46 two amounts a cent apart can read as one double, so the text would be
// stored altered.
inline constexpr std::string_view AMOUNT_TOO_LARGE_PROBLEM = "Amount is too large";

// ---- Preview ----

// One character per byte, by ISO-8859-1 (0xE9 -> U+00E9), as UTF-8.
std::string decode_latin1(std::string_view bytes);

// The comma, tab or semicolon met most often outside double quotes in the
// header line; ties go to the comma, then the tab; none at all gives the comma.
char choose_csv_delimiter(std::string_view header);

// The fields of one line: double quotes open and close quoting anywhere in a
// field, a doubled quote inside quotes stands for one, an unclosed quote runs
// to the end; each field is trimmed of White_Space. At least one field.
std::vector<std::string> parse_csv_line(std::string_view line, char delimiter);

// The ColumnMapping guessed from the header words, or the fixed nine-column
// layout when `source_type` is exactly "mint" or "mint_csv".
json::Value detect_import_columns(const std::vector<std::string>& headers,
                                  std::string_view source_type);

// Reads the file, creates a job and stages every non-blank data line (a line
// whose field count is not the header's with that problem):
// {"detected_columns", "headers", "job_id", "row_count", "sample_rows"}.
// The file is opened without blocking and read once, as UTF-8 when valid, else
// as ISO-8859-1. Errors: "Failed to read file: {}" ("not a regular file", "file
// is larger than 64 MiB", "too many columns (N)" for a header of more than 1,000
// fields, or the system's text), "CSV file is empty", and the store's texts; the
// job and its rows are written in one store transaction, so a failed staging
// leaves no job.
Result<json::Value> preview_import(const std::string& file_path, const std::string& source_type);

// ---- Mapping ----

// The date patterns of a mapping, as "YYYY-MM-DD" with the year padded to four
// digits; nothing when no pattern matches the whole text or the day does not
// exist.
std::optional<std::string> read_import_date(std::string_view text);

// The amount text with "$" and "," removed, trimmed and read as a numeral. The
// error is the row's problem (read_import_amount: 0): AMOUNT_PROBLEM when it is
// no numeral, AMOUNT_TOO_LARGE_PROBLEM when its size is past where cents are
// still told apart.
std::expected<double, std::string_view> parse_import_amount(std::string_view text);
double read_import_amount(std::string_view text);

// Maps every staged row of the job by `mapping_json` and puts the mapped rows in
// place of the staged ones (one store transaction), then marks the job
// "mapped": {"error_count", "job_id", "mapped_count", "ok"}. Rows whose date
// cannot be read are counted and dropped; a row whose amount is no number
// keeps the amount 0 and gets AMOUNT_PROBLEM, unless it has a field-count one. Errors: "No staging rows found for job
// {}", and the store's texts (the staged rows then stay as they were).
Result<json::Value> map_import_job(const std::string& job_id, const json::Value& mapping_json);

// ---- Validation and commit ----

// {"duplicate_count", "error_count", "errors", "job_id", "valid_count"}; writes
// nothing. A row with a problem, or without date, amount or description, is an
// error ({"error": its problem or the missing-field text, "row_no"}). Error:
// "No staging rows for job {}".
Result<json::Value> validate_import_job(const std::string& job_id);

// Writes the complete rows without a problem (duplicates of stored transactions skipped unless
// `skip_duplicates` is false) to account `account_id` (default "import"), with
// their notes and tags, removes the staged rows and marks the job "committed",
// all in one store transaction: {"committed_count", "job_id", "ok",
// "skipped_count"}. A row the store refuses counts as skipped. Errors: "No
// staging rows for job {}", and the store's texts, with nothing written.
Result<json::Value> commit_import_job(const std::string& job_id, const json::Value& options_json);

}  // namespace kiru::ledger
