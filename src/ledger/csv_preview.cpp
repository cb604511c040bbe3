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

// The file's lines one by one: split at line feeds, a carriage return before
// one dropped, no extra empty line after a final line break.
class CsvLines {
 public:
  explicit CsvLines(std::string_view text) : text_(text) {}
  bool next(std::string_view& line) {
    if (start_ >= text_.size()) return false;
    size_t end = text_.find('\n', start_);
    const size_t after = end == std::string_view::npos ? text_.size() : end + 1;
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(start_, end - start_);
    if (after != end && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start_ = after;
    return true;
  }

 private:
  std::string_view text_;
  size_t start_ = 0;
};

// The fields of one line as parse_csv_line reads them, into `fields` (its
// strings reused); the number of fields.
size_t parse_csv_fields(std::string_view line, char delimiter, std::vector<std::string>& fields) {
  size_t count = 0;
  auto open_field = [&]() -> std::string& {
    if (count == fields.size()) fields.emplace_back();
    std::string& field = fields[count++];
    field.clear();
    return field;
  };
  auto close_field = [](std::string& field) {
    const std::string_view kept = text::trim(field);
    if (kept.size() == field.size()) return;
    const auto offset = static_cast<size_t>(kept.data() - field.data());
    const size_t size = kept.size();
    field.erase(0, offset);
    field.resize(size);
  };
  std::string* field = &open_field();
  bool quoted = false;
  size_t plain = 0;  // start of the bytes not yet copied into the field
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c != '"' && (quoted || c != delimiter)) continue;
    field->append(line.data() + plain, i - plain);
    plain = i + 1;
    if (quoted) {
      if (i + 1 < line.size() && line[i + 1] == '"') {
        *field += '"';
        ++i;
        plain = i + 1;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else {
      close_field(*field);
      field = &open_field();
    }
  }
  field->append(line.data() + plain, line.size() - plain);
  close_field(*field);
  return count;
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

json::Value sample_of(const std::vector<std::string>& headers, const std::vector<std::string>& fields,
                      size_t count) {
  json::Value sample = json::Value::object();
  for (size_t i = 0; i < headers.size(); ++i) {
    sample[headers[i]] = i < count ? fields[i] : std::string();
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
  fields.resize(parse_csv_fields(line, delimiter, fields));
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

  CsvLines lines(content);
  std::string_view header;
  if (!lines.next(header)) return fail("CSV file is empty");
  const char delimiter = choose_csv_delimiter(header);
  const std::vector<std::string> headers = parse_csv_line(header, delimiter);
  if (headers.size() > MAX_HEADER_COLUMNS) {
    return failf("Failed to read file: too many columns ({})", headers.size());
  }
  json::Value detected = detect_import_columns(headers, source_type);

  // Every row carries the same headers; write their JSON once.
  const std::string headers_json = json::dump(json::Value(headers));
  json::Value samples = json::Value::array();
  std::vector<std::string> fields;
  int32_t line_no = 0;
  size_t staged = 0;
  // Each row is made while the one before is written, so the file's rows are
  // never all held at once.
  auto next_row = [&](store::ImportStagingRow& row) {
    std::string_view line;
    while (lines.next(line)) {
      ++line_no;
      line = text::trim(line);
      if (line.empty()) continue;
      const size_t count = parse_csv_fields(line, delimiter, fields);
      if (samples.size() < SAMPLE_ROWS) samples.push_back(sample_of(headers, fields, count));
      row.row_no = line_no;
      row.raw_json.assign(R"({"fields":[)");
      for (size_t i = 0; i < count; ++i) {
        if (i > 0) row.raw_json += ',';
        json::append_string(row.raw_json, fields[i]);
      }
      row.raw_json += R"(],"headers":)";
      row.raw_json += headers_json;
      row.raw_json += '}';
      // Kept, not refused: a stray comma shifts every later column, so the row
      // must not be imported, but the preview shows the file as it is.
      row.problem = count == headers.size() ? std::string() : field_count_problem(headers.size(), count);
      ++staged;
      return true;
    }
    return false;
  };
  // The job and its rows go in together: a job left without its rows would wait
  // for a mapping that finds nothing.
  const std::string job_id = uuid::v4();
  if (Status written = store::create_import_job_with_rows(job_id, source_type,
                                                          import_file_name(file_path), next_row);
      !written) {
    return fail(std::move(written.error()));
  }
  return json::Value{{"detected_columns", std::move(detected)},
                     {"headers", headers},
                     {"job_id", job_id},
                     {"row_count", staged},
                     {"sample_rows", std::move(samples)}};
}

}  // namespace kiru::ledger
