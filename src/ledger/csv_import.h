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
// finds the first (a non-empty field past the header's width; the width is
// known only to it), each mapping the others (a column it reads that the row
// lacks, an amount that is no number).
std::string field_count_problem(size_t header_fields, size_t fields);
bool is_field_count_problem(std::string_view problem);
std::string missing_column_problem(size_t fields, size_t column);
inline constexpr std::string_view AMOUNT_PROBLEM = "Amount is not a number";
// Past 2^46 two amounts a cent apart can read as one double, so the text would be
// stored altered.
inline constexpr std::string_view AMOUNT_TOO_LARGE_PROBLEM = "Amount is too large";
inline constexpr std::string_view CUT_RECORD_PROBLEM = "Row ends inside a quoted field";
// The problems the preview finds, which every mapping keeps.
bool is_preview_problem(std::string_view problem);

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

// The ColumnMapping guessed from the header words and, where no header names
// a column, from the values of the first data rows (`rows`); or the fixed
// nine-column layout when `source_type` is exactly "mint" or "mint_csv". A
// split pair of outflow and inflow columns gives `amount_col` the outflow and
// `credit_col` the inflow.
json::Value detect_import_columns(const std::vector<std::string>& headers, std::string_view source_type,
                                  const std::vector<std::vector<std::string>>& rows = {});

// Whether the fields read as a transaction: a date in one, an amount in another.
bool looks_like_transaction(const std::vector<std::string>& fields);

// Whether some field names a column the detection knows ("Date", "Betrag", ...).
bool names_a_known_column(const std::vector<std::string>& fields);

// Reads the file, creates a job and stages every non-blank record after the
// header (one with a non-empty field past the header's width, or cut inside a
// quoted field at the end of the file, with that problem): {"detected_columns",
// "headers", "job_id", "row_count", "sample_rows", "skipped_lines"}. Records end
// at CR LF, LF or CR outside quotes. The header is the first line the table's
// rows follow: lines above it that are narrower than the rows or name no known
// column are skipped and counted; a file whose first line is a transaction has
// no header, its headers read "Column 1" ... "Column N".
// The file is opened without blocking and read once, as UTF-8 when valid, else
// as ISO-8859-1. Errors: "Failed to read file: {}" ("not a regular file", "file
// is larger than 64 MiB", "too many columns (N)" for a header of more than 1,000
// fields, or the system's text), "This is not a CSV file (it looks like {})" for
// a PDF, an image, a spreadsheet or other binary data, "CSV file is empty", and
// the store's texts; the job and its rows are written in one store transaction,
// so a failed staging leaves no job.
Result<json::Value> preview_import(const std::string& file_path, const std::string& source_type);

// ---- Mapping ----

// The date patterns of a mapping, as "YYYY-MM-DD" with the year padded to four
// digits; nothing when no pattern matches the whole text or the day does not
// exist. Slashed and dashed dates are read month first, day first only when
// the first number cannot be a month; `day_first` turns that order round. A
// two-digit year is 19YY from 69, else 20YY; a time of day after the date is
// ignored.
std::optional<std::string> read_import_date(std::string_view text, bool day_first = false);

// The date order of a file: day first when some date's first number is above
// 12 and no date's second number is.
class DateOrder {
 public:
  void note(std::string_view date_text);
  bool day_first() const { return first_above_12_ && !second_above_12_; }

 private:
  bool first_above_12_ = false, second_above_12_ = false;
};

// An amount as banks write it: "-1,234.56", "1.234,56", "11'373.94", "2 450,00",
// "(30.00)", "30.00-", "- $21.59", "CHF 3.20", "-1.00 USD". The last "." or ","
// followed by one or two digits at the end is the decimal separator, the other
// separators group thousands (in groups of three). The error is the row's
// problem (read_import_amount: 0): AMOUNT_PROBLEM when the text is no such
// amount, AMOUNT_TOO_LARGE_PROBLEM when its size is past where cents are still
// told apart.
std::expected<double, std::string_view> parse_import_amount(std::string_view text);
double read_import_amount(std::string_view text);

// Whether a type text names money out ("debit", "DR", "Af", "Soll", ...) or in
// ("credit", "CR", "Bij", "Haben", ...); any other text names no direction.
enum class TypeDirection { NONE, OUT, IN };
TypeDirection type_direction(std::string_view type);

// Maps every staged row of the job by `mapping_json` and puts the mapped rows in
// place of the staged ones (one store transaction), then marks the job
// "mapped": {"dropped_rows", "error_count", "job_id", "mapped_count", "ok"}.
// Rows whose date cannot be read are counted and dropped, the first 20 listed
// in "dropped_rows" ({"date": the text, "row_no"}); a row that lacks a column
// the mapping reads gets missing_column_problem, and one whose amount is no
// number keeps the amount 0 and gets AMOUNT_PROBLEM, unless it has a
// field-count one. Besides the Part's keys the mapping reads `credit_col` (the
// inflow column of a split pair) and `invert_sign` (true: every amount takes
// the opposite sign). Errors: "No staging rows found for job {}", and the
// store's texts (the staged rows then stay as they were).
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
