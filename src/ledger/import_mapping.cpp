#include "ledger/csv_import.h"

#include <cmath>
#include <optional>

#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "ledger/import_hash.h"
#include "ledger/import_job_lock.h"
#include "ledger/import_row_text.h"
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
void collect_json_string_values(const json::Value* array, std::vector<std::string>& out, size_t& count) {
  count = 0;
  if (array == nullptr || !array->is_array()) return;
  for (const json::Value& element : *array) {
    if (count == out.size()) out.emplace_back();
    out[count++] = element.is_string() ? element.get<std::string>() : std::string();
  }
}

// A JSON array of such strings at `pos`, into `out` from `count` on.
bool read_plain_string_array(std::string_view text, size_t& pos, std::vector<std::string>* out,
                             size_t& count, std::string& scratch) {
  if (pos >= text.size() || text[pos] != '[') return false;
  if (++pos < text.size() && text[pos] == ']') {
    ++pos;
    return true;
  }
  for (;;) {
    std::string* slot = &scratch;
    if (out != nullptr) {
      if (count == out->size()) out->emplace_back();
      slot = &(*out)[count];
    }
    if (!read_plain_json_string(text, pos, *slot)) return false;
    if (out != nullptr) ++count;
    if (pos >= text.size()) return false;
    if (text[pos] == ']') {
      ++pos;
      return true;
    }
    if (text[pos++] != ',') return false;
  }
}

// The strings of the "fields" member of a staged row's text, as
// collect_json_string_values(find(parse(raw), "fields")) gives them. The texts
// the preview and the mapping write are read directly; any other reads through
// the parser.
void read_staged_fields(std::string_view raw, std::vector<std::string>& fields, size_t& count,
                        std::string& scratch) {
  constexpr std::string_view FIELDS = R"({"fields":)";
  constexpr std::string_view HEADERS = R"(,"headers":)";
  count = 0;
  size_t pos = FIELDS.size();
  if (raw.starts_with(FIELDS) && read_plain_string_array(raw, pos, &fields, count, scratch)) {
    if (pos + 1 == raw.size() && raw[pos] == '}') return;
    size_t headers_count = 0;
    if (raw.substr(pos).starts_with(HEADERS)) {
      pos += HEADERS.size();
      if (read_plain_string_array(raw, pos, nullptr, headers_count, scratch) && pos + 1 == raw.size() &&
          raw[pos] == '}') {
        return;
      }
    }
  }
  const std::optional<json::Value> parsed = json::parse(raw);
  collect_json_string_values(parsed && parsed->is_object() ? json::find(*parsed, "fields") : nullptr,
                             fields, count);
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

// What a mapping keeps between rows, so that a row costs no allocation.
struct RowMapper {
  explicit RowMapper(const ImportColumns& mapped_columns) : columns(mapped_columns) {}

  const ImportColumns& columns;
  std::vector<std::string> fields;
  size_t count = 0;
  std::string scratch, description;
  ImportRowHasher hasher;

  std::string_view column(std::optional<size_t> index) const {
    return index && *index < count ? std::string_view(fields[*index]) : std::string_view();
  }

  // Maps the staged row in place; false (the row untouched) when its date
  // cannot be read.
  bool map(store::ImportStagingRow& row) {
    read_staged_fields(row.raw_json, fields, count, scratch);
    const std::optional<std::string> date = read_import_date(text::trim(column(columns.date)));
    if (!date) return false;

    const auto parsed_amount = parse_import_amount(column(columns.amount));
    double amount = parsed_amount.value_or(0.0);
    if (!is_field_count_problem(row.problem)) row.problem = parsed_amount ? "" : parsed_amount.error();
    const std::string_view tx_type = column(columns.transaction_type);
    if (columns.transaction_type) {
      amount = text::ascii_lower(tx_type) == "debit" ? -std::fabs(amount) : std::fabs(amount);
    }
    description.assign(text::trim(column(columns.description)));
    const std::string_view original_description = column(columns.original_description);
    std::string_view counterparty = column(columns.counterparty);
    if (counterparty.empty()) counterparty = original_description;

    // The texts json::dump writes for {"fields": [...]} and for the mapped
    // object, whose members print in name order.
    std::string& mapped = row.mapped_tx_json;
    mapped.assign(R"({"amount":)");
    json::append_string(mapped, numbers::money_text(amount));
    const std::pair<std::string_view, std::string_view> members[] = {
        {R"(,"category":)", column(columns.category)},
        {R"(,"counterparty":)", counterparty},
        {R"(,"date":)", *date},
        {R"(,"description":)", description},
        {R"(,"notes":)", column(columns.notes)},
        {R"(,"original_description":)", original_description},
        {R"(,"tags":)", column(columns.tags)},
        {R"(,"tx_type":)", tx_type},
    };
    for (const auto& [key, value] : members) {
      mapped += key;
      json::append_string(mapped, value);
    }
    mapped += '}';
    hasher.hash(*date, amount, description, row.normalized_hash);
    std::string& raw = row.raw_json;
    raw.assign(R"({"fields":[)");
    for (size_t i = 0; i < count; ++i) {
      if (i > 0) raw += ',';
      json::append_string(raw, fields[i]);
    }
    raw += "]}";
    return true;
  }
};

}  // namespace

std::optional<std::string> read_import_date(std::string_view text) {
  // Slashes read month first, and day first only when the first number cannot
  // be a month. Every date is written padded, so text order is date order.
  for (std::string_view pattern : {"Y-M-D", "M/D/Y", "M-D-Y", "D/M/Y"}) {
    if (auto ymd = match_date_pattern(text, pattern)) {
      // Written by hand: this runs once a row, and the parts are in range (a
      // year of at most four digits, a valid month and day).
      const auto year = static_cast<unsigned>(static_cast<int>(ymd->year()));
      const auto month = static_cast<unsigned>(ymd->month());
      const auto day = static_cast<unsigned>(ymd->day());
      std::string out(10, '-');
      const auto put = [&out](size_t at, size_t digits, unsigned value) {
        for (size_t i = digits; i-- > 0; value /= 10) out[at + i] = static_cast<char>('0' + value % 10);
      };
      put(0, 4, year);
      put(5, 2, month);
      put(8, 2, day);
      return out;
    }
  }
  return std::nullopt;
}

std::expected<double, std::string_view> parse_import_amount(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (char c : text) {
    if (c != '$' && c != ',') cleaned += c;
  }
  const std::optional<double> amount = numbers::parse_decimal(text::trim(cleaned));
  if (!amount) return std::unexpected(AMOUNT_PROBLEM);
  // From 2^46 on, doubles lie more than a cent's half apart.
  constexpr double CENTS_TOLD_APART_BELOW = 70368744177664.0;
  if (std::fabs(*amount) >= CENTS_TOLD_APART_BELOW) return std::unexpected(AMOUNT_TOO_LARGE_PROBLEM);
  return *amount;
}

double read_import_amount(std::string_view text) { return parse_import_amount(text).value_or(0.0); }

std::string field_count_problem(size_t header_fields, size_t fields) {
  return fmt::format("Row has {} fields, the header {}", fields, header_fields);
}

bool is_field_count_problem(std::string_view problem) { return problem.starts_with("Row has "); }

Result<json::Value> map_import_job(const std::string& job_id, const json::Value& mapping_json) {
  ImportJobLock job_lock(job_id);
  const ImportColumns columns = read_import_columns(mapping_json);
  RowMapper mapper(columns);
  auto counts = store::map_import_staging_rows(
      job_id, [&mapper](store::ImportStagingRow& row) { return mapper.map(row); });
  if (!counts) return fail(std::move(counts.error()));
  if (counts->read == 0) return failf("No staging rows found for job {}", text::quoted_excerpt(job_id));
  if (Status set = store::set_import_job_status(job_id, "mapped", std::nullopt); !set) {
    return fail(std::move(set.error()));
  }
  return json::Value{{"error_count", counts->read - counts->kept},
                     {"job_id", job_id},
                     {"mapped_count", counts->kept},
                     {"ok", true}};
}

}  // namespace kiru::ledger
