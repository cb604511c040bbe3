#include "ledger/csv_import.h"

#include <cmath>
#include <optional>

#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "ledger/import_hash.h"
#include "ledger/import_job_lock.h"
#include "store/imports.h"

namespace kiru::ledger {
namespace {

// Where each part of a transaction is read from; nullopt: no column.
struct ImportColumns {
  size_t date = 0;
  size_t amount = 1;
  size_t description = 2;
  std::optional<size_t> category, transaction_type, counterparty, notes, tags, original_description;
};

std::optional<size_t> mapping_column(const json::Value& mapping, std::string_view key) {
  const json::Value* value = json::find(mapping, key);
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<size_t>(value->get<uint64_t>());
  const int64_t index = value->get<int64_t>();
  if (index < 0) return std::nullopt;
  return static_cast<size_t>(index);
}

ImportColumns read_import_columns(const json::Value& mapping) {
  ImportColumns c;
  if (!mapping.is_object()) return c;
  c.date = mapping_column(mapping, "date_col").value_or(0);
  c.amount = mapping_column(mapping, "amount_col").value_or(1);
  c.description = mapping_column(mapping, "description_col").value_or(2);
  c.category = mapping_column(mapping, "category_col");
  c.transaction_type = mapping_column(mapping, "transaction_type_col");
  c.counterparty = mapping_column(mapping, "counterparty_col");
  c.notes = mapping_column(mapping, "notes_col");
  c.tags = mapping_column(mapping, "tags_col");
  c.original_description = mapping_column(mapping, "original_description_col");
  return c;
}

// The elements of a JSON array as texts, "" for any that is not one.
std::vector<std::string> collect_json_string_values(const json::Value* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array()) return out;
  out.reserve(array->size());
  for (const json::Value& element : *array) {
    out.push_back(element.is_string() ? element.get<std::string>() : std::string());
  }
  return out;
}

// Reads one to `max_digits` digits at `pos` into `out`.
bool read_date_number(std::string_view s, size_t& pos, size_t max_digits, int& out) {
  size_t digits = 0;
  out = 0;
  while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    out = out * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

// `pattern` of Y (one to four digits), M and D (one or two) and literal
// characters, matched against the whole text.
std::optional<date::year_month_day> match_date_pattern(std::string_view s, std::string_view pattern) {
  int year = -1, month = -1, day = -1;
  size_t pos = 0;
  for (char p : pattern) {
    bool read = true;
    if (p == 'Y') {
      read = read_date_number(s, pos, 4, year);
    } else if (p == 'M') {
      read = read_date_number(s, pos, 2, month);
    } else if (p == 'D') {
      read = read_date_number(s, pos, 2, day);
    } else {
      read = pos < s.size() && s[pos] == p;
      ++pos;
    }
    if (!read) return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                 date::day{static_cast<unsigned>(day)}};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

// Maps the staged row in place; false (the row untouched) when its date cannot
// be read.
bool map_staged_row(store::ImportStagingRow& row, const ImportColumns& columns) {
  const std::optional<json::Value> raw = json::parse(row.raw_json);
  const std::vector<std::string> fields = collect_json_string_values(
      raw && raw->is_object() ? json::find(*raw, "fields") : nullptr);
  auto column = [&fields](std::optional<size_t> index) -> std::string {
    return index && *index < fields.size() ? fields[*index] : std::string();
  };

  const std::optional<std::string> date = read_import_date(text::trim(column(columns.date)));
  if (!date) return false;

  double amount = read_import_amount(column(columns.amount));
  const std::string tx_type = column(columns.transaction_type);
  if (columns.transaction_type) {
    amount = text::ascii_lower(tx_type) == "debit" ? -std::fabs(amount) : std::fabs(amount);
  }
  const std::string description(text::trim(column(columns.description)));
  const std::string original_description = column(columns.original_description);
  std::string counterparty = column(columns.counterparty);
  if (counterparty.empty()) counterparty = original_description;

  const json::Value mapped{{"amount", numbers::format_fixed(amount, 2)},
                           {"category", column(columns.category)},
                           {"counterparty", std::move(counterparty)},
                           {"date", *date},
                           {"description", description},
                           {"notes", column(columns.notes)},
                           {"original_description", original_description},
                           {"tags", column(columns.tags)},
                           {"tx_type", tx_type}};
  row.raw_json = json::dump(json::Value{{"fields", fields}});
  row.normalized_hash = hash_import_row(*date, amount, description);
  row.mapped_tx_json = json::dump(mapped);
  return true;
}

}  // namespace

std::optional<std::string> read_import_date(std::string_view text) {
  // Slashes read month first, and day first only when the first number cannot
  // be a month. Every date is written padded, so text order is date order.
  for (std::string_view pattern : {"Y-M-D", "M/D/Y", "M-D-Y", "D/M/Y"}) {
    if (auto ymd = match_date_pattern(text, pattern)) {
      return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd->year()),
                         static_cast<unsigned>(ymd->month()), static_cast<unsigned>(ymd->day()));
    }
  }
  return std::nullopt;
}

double read_import_amount(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != '$' && c != ',') cleaned += c;
  }
  return numbers::parse_decimal(text::trim(cleaned)).value_or(0.0);
}

Result<json::Value> map_import_job(const std::string& job_id, const json::Value& mapping_json) {
  ImportJobLock job_lock(job_id);
  std::vector<store::ImportStagingRow> rows = store::get_import_staging_texts(job_id);
  if (rows.empty()) return failf("No staging rows found for job {}", job_id);

  // Mapped in place, the dropped rows closed up, so that the job's rows are
  // held once.
  const ImportColumns columns = read_import_columns(mapping_json);
  int64_t errors = 0;
  size_t kept = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!map_staged_row(rows[i], columns)) {
      ++errors;
      continue;
    }
    if (kept != i) rows[kept] = std::move(rows[i]);
    ++kept;
  }
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end());
  if (Status replaced = store::replace_import_staging_rows(job_id, rows); !replaced) {
    return fail(std::move(replaced.error()));
  }
  if (Status set = store::set_import_job_status(job_id, "mapped", std::nullopt); !set) {
    return fail(std::move(set.error()));
  }
  return json::Value{{"error_count", errors},
                     {"job_id", job_id},
                     {"mapped_count", rows.size()},
                     {"ok", true}};
}

}  // namespace kiru::ledger
