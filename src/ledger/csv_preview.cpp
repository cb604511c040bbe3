#include "ledger/csv_import.h"

#include <array>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/imports.h"

namespace kiru::ledger {
namespace {

constexpr size_t SAMPLE_ROWS = 10;
constexpr std::string_view MISSING_FILE_NAME = "unknown.csv";
// Every staged row carries the header, so a wide one multiplies the store's
// size by the row count; no bank export comes near this.
constexpr size_t MAX_HEADER_COLUMNS = 1000;

// The file's lines: split at line feeds, a carriage return before one dropped,
// no extra empty line after a final line break.
std::vector<std::string_view> split_csv_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (next != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

// The last component of the path, "unknown.csv" when it has none (empty, a
// root, or ending in ".."); trailing separators and "." components are skipped.
std::string import_file_name(std::string_view path) {
  for (;;) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t cut = path.rfind('/');
    const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (last == "." && cut != std::string_view::npos) {
      path = path.substr(0, cut);
      continue;
    }
    if (last.empty() || last == "." || last == "..") return std::string(MISSING_FILE_NAME);
    return text::lossy_utf8(last);
  }
}

json::Value sample_of(const std::vector<std::string>& headers, const std::vector<std::string>& fields) {
  json::Value sample = json::Value::object();
  for (size_t i = 0; i < headers.size(); ++i) {
    sample[headers[i]] = i < fields.size() ? fields[i] : std::string();
  }
  return sample;
}

}  // namespace

std::string decode_latin1(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char byte : bytes) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      out += byte;
    } else {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

char choose_csv_delimiter(std::string_view header) {
  constexpr std::array<char, 3> CANDIDATES = {',', '\t', ';'};
  std::array<int, 3> counts = {0, 0, 0};
  bool quoted = false;
  for (char c : header) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted) {
      for (size_t i = 0; i < CANDIDATES.size(); ++i) counts[i] += c == CANDIDATES[i];
    }
  }
  size_t best = 0;
  for (size_t i = 1; i < CANDIDATES.size(); ++i) {
    if (counts[i] > counts[best]) best = i;
  }
  return counts[best] > 0 ? CANDIDATES[best] : ',';
}

std::vector<std::string> parse_csv_line(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  auto finish = [&] {
    fields.emplace_back(text::trim(field));
    field.clear();
  };
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == delimiter) {
      finish();
    } else {
      field += c;
    }
  }
  finish();
  return fields;
}

json::Value detect_import_columns(const std::vector<std::string>& headers,
                                  std::string_view source_type) {
  json::Value columns = json::Value::object();
  if (source_type == "mint" || source_type == "mint_csv") {
    constexpr std::array<std::string_view, 9> MINT_LAYOUT = {
        "date_col",     "description_col", "original_description_col",
        "amount_col",   "transaction_type_col", "category_col",
        "account_col",  "tags_col",        "notes_col"};
    for (size_t i = 0; i < MINT_LAYOUT.size(); ++i) columns[std::string(MINT_LAYOUT[i])] = i;
    return columns;
  }
  for (size_t index = 0; index < headers.size(); ++index) {
    const std::string h = text::ascii_lower(headers[index]);
    auto has = [&h](std::string_view word) { return h.find(word) != std::string::npos; };
    const std::pair<bool, const char*> tests[] = {
        {has("date"), "date_col"},
        {has("amount") || h == "debit" || h == "credit", "amount_col"},
        {has("description") || has("memo") || has("payee"), "description_col"},
        {has("category"), "category_col"},
        {has("label") || has("tag"), "tags_col"},
        {has("note"), "notes_col"},
        {has("original description"), "original_description_col"},
        {h == "type" || h == "transaction type", "transaction_type_col"},
    };
    for (const auto& [passes, key] : tests) {
      if (passes && !columns.contains(key)) columns[key] = index;
    }
  }
  return columns;
}

Result<json::Value> preview_import(const std::string& file_path, const std::string& source_type) {
  Result<std::string> bytes = files::read_outside_file(file_path);
  if (!bytes) return failf("Failed to read file: {}", bytes.error());
  const std::string content =
      text::is_valid_utf8(*bytes) ? std::move(*bytes) : decode_latin1(*bytes);
  bytes->clear();

  const std::vector<std::string_view> lines = split_csv_lines(content);
  if (lines.empty()) return fail("CSV file is empty");
  const char delimiter = choose_csv_delimiter(lines[0]);
  const std::vector<std::string> headers = parse_csv_line(lines[0], delimiter);
  if (headers.size() > MAX_HEADER_COLUMNS) {
    return failf("Failed to read file: too many columns ({})", headers.size());
  }
  json::Value detected = detect_import_columns(headers, source_type);

  // Every row carries the same headers; write their JSON once.
  const std::string headers_json = json::dump(json::Value(headers));
  std::vector<store::ImportStagingRow> rows;
  rows.reserve(lines.size() - 1);
  json::Value samples = json::Value::array();
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string_view line = text::trim(lines[n]);
    if (line.empty()) continue;
    std::vector<std::string> fields = parse_csv_line(line, delimiter);
    if (samples.size() < SAMPLE_ROWS) samples.push_back(sample_of(headers, fields));
    store::ImportStagingRow row;
    row.row_no = static_cast<int32_t>(n);
    row.raw_json = fmt::format(R"({{"fields":{},"headers":{}}})", json::dump(json::Value(std::move(fields))),
                               headers_json);
    rows.push_back(std::move(row));
  }
  // The job and its rows go in together: a job left without its rows would wait
  // for a mapping that finds nothing.
  const std::string job_id = uuid::v4();
  if (Status staged = store::create_import_job_with_rows(job_id, source_type,
                                                         import_file_name(file_path), rows);
      !staged) {
    return fail(std::move(staged.error()));
  }
  return json::Value{{"detected_columns", std::move(detected)},
                     {"headers", headers},
                     {"job_id", job_id},
                     {"row_count", rows.size()},
                     {"sample_rows", std::move(samples)}};
}

}  // namespace kiru::ledger
