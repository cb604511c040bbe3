#include "ledger/csv_import.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "common/files.h"
#include "common/text.h"
#include "common/uuid.h"
#include "store/imports.h"

namespace kiru::ledger {
namespace {

constexpr size_t SAMPLE_ROWS = 10;
// The first rows whose values the column detection looks at.
constexpr size_t DETECTION_ROWS = 50;
constexpr std::string_view MISSING_FILE_NAME = "unknown.csv";
// Every staged row carries the header, so a wide one multiplies the store's
// size by the row count; no bank export comes near this.
constexpr size_t MAX_HEADER_COLUMNS = 1000;

// The file's records one by one, read the usual way: CR LF, LF or CR end a
// record outside quotes, and a line break inside a quoted field belongs to the
// field. A quote that opens inside a field ("55" TV") quotes only to the end
// of its line, as the field reader takes it; no extra empty record follows a
// final line break.
class CsvRecords {
 public:
  CsvRecords(std::string_view text, char delimiter) : text_(text), delimiter_(delimiter) {}

  // The next record; `cut` says it ends inside a quoted field that the file
  // never closes. Such a record ends at its field's first line break, so that
  // one stray quote does not swallow the rest of the file.
  bool next(std::string_view& record, bool& cut) {
    cut = false;
    if (start_ >= text_.size()) return false;
    bool quoted = false, spans_lines = false, field_start = true;
    size_t open_break = std::string_view::npos;  // first line break inside the open quote
    size_t i = start_;
    for (; i < text_.size(); ++i) {
      const char c = text_[i];
      const bool line_end = c == '\n' || c == '\r';
      if (quoted) {
        if (c == '"') {
          if (i + 1 < text_.size() && text_[i + 1] == '"') {
            ++i;
          } else {
            quoted = false;
            open_break = std::string_view::npos;
          }
        } else if (line_end && !spans_lines) {
          break;
        } else if (line_end && open_break == std::string_view::npos) {
          open_break = i;
        }
        continue;
      }
      if (line_end) break;
      if (c == '"') {
        quoted = true;
        spans_lines = field_start;
        field_start = false;
      } else if (c == delimiter_) {
        field_start = true;
      } else if (c != ' ' && c != '\t') {
        field_start = false;
      }
    }
    if (quoted && spans_lines) {
      cut = true;
      if (open_break != std::string_view::npos) i = open_break;
    }
    record = text_.substr(start_, i - start_);
    if (i < text_.size() && text_[i] == '\r' && i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
    start_ = i + 1;
    return true;
  }

 private:
  std::string_view text_;
  char delimiter_;
  size_t start_ = 0;
};

// The first line of the text, up to its first line break.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// What a file that is no text looks like, from its first bytes: nothing for
// text.
std::optional<std::string_view> binary_kind(std::string_view bytes) {
  struct Magic {
    std::string_view start, kind;
  };
  static constexpr Magic MAGICS[] = {
      {"%PDF", "a PDF"},
      {"\x89PNG\r\n\x1a\n", "an image"},
      {"\xff\xd8\xff", "an image"},
      {"GIF87a", "an image"},
      {"GIF89a", "an image"},
      {std::string_view("II*\0", 4), "an image"},
      {std::string_view("MM\0*", 4), "an image"},
      {"PK\x03\x04", "a spreadsheet or a ZIP archive"},
      {"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1", "a spreadsheet"},
  };
  for (const Magic& m : MAGICS) {
    if (bytes.starts_with(m.start)) return m.kind;
  }
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "an image";
  if (bytes.starts_with("\xff\xfe") || bytes.starts_with("\xfe\xff")) return "UTF-16 text; save it as UTF-8";
  if (bytes.substr(0, 8192).find('\0') != std::string_view::npos) return "binary data";
  return std::nullopt;
}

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

// Fields up to the last non-empty one.
size_t filled_width(const std::vector<std::string>& fields, size_t count) {
  while (count > 0 && fields[count - 1].empty()) --count;
  return count;
}

// Where the table starts: the records before its header, whether it has one,
// and the delimiter.
struct TableLayout {
  char delimiter = ',';
  size_t skipped = 0;
  bool headerless = false;
  size_t columns = 0;  // without a header: the widest of the first rows
  bool found = false;  // by the rules below, not the first line for want of one
};

// How many records the search for the header reads.
constexpr size_t LEAD_RECORDS = 50;

struct LeadRecord {
  std::string_view text;
  std::vector<std::string> fields;
  size_t width = 0;
  bool blank = false, transaction = false;
};

std::vector<LeadRecord> read_lead(std::string_view content, char delimiter) {
  std::vector<LeadRecord> lead;
  CsvRecords records(content, delimiter);
  std::string_view record;
  bool cut = false;
  while (lead.size() < LEAD_RECORDS && records.next(record, cut)) {
    LeadRecord r;
    r.text = record;
    const std::string_view line = text::trim(record);
    r.blank = line.empty();
    if (!r.blank) {
      r.fields = parse_csv_line(line, delimiter);
      r.width = filled_width(r.fields, r.fields.size());
      r.transaction = looks_like_transaction(r.fields);
    }
    lead.push_back(std::move(r));
  }
  return lead;
}

// The commonest width of the rows after `i` (the transactions among them when
// there are any); ties go to the wider. 0 when nothing follows.
size_t row_width_after(const std::vector<LeadRecord>& lead, size_t i) {
  std::map<size_t, size_t> all, transactions;
  for (size_t j = i + 1; j < lead.size(); ++j) {
    if (lead[j].blank) continue;
    ++all[lead[j].width];
    if (lead[j].transaction) ++transactions[lead[j].width];
  }
  const auto& counts = transactions.empty() ? all : transactions;
  size_t best = 0, seen = 0;
  for (const auto& [width, n] : counts) {
    if (n >= seen) best = width, seen = n;
  }
  return best;
}

// The header among the first records: the first that names a known column,
// is as wide as the rows after it and (past the first line) is followed by a
// transaction; none before the first transaction. The first line when no line
// is such a header, as it always was.
TableLayout layout_by(std::string_view content, char delimiter) {
  TableLayout layout;
  layout.delimiter = delimiter;
  const std::vector<LeadRecord> lead = read_lead(content, delimiter);
  if (lead.empty()) return layout;
  if (!lead[0].blank && lead[0].transaction) {
    layout.headerless = layout.found = true;
    for (const LeadRecord& r : lead) layout.columns = std::max(layout.columns, r.width);
    return layout;
  }
  auto is_header = [&](size_t i) {
    return !lead[i].blank && names_a_known_column(lead[i].fields) && lead[i].width >= row_width_after(lead, i);
  };
  if (is_header(0)) {
    layout.found = true;
    return layout;
  }
  for (size_t i = 1; i < lead.size(); ++i) {
    if (lead[i].blank) continue;
    if (lead[i].transaction) break;
    size_t next = i + 1;
    while (next < lead.size() && lead[next].blank) ++next;
    if (is_header(i) && next < lead.size() && lead[next].transaction) {
      layout.skipped = i;
      layout.found = true;
      return layout;
    }
  }
  return layout;
}

// The layout by the delimiter of the first line; when that finds no table and
// the first line is no header, the other delimiters are tried, since a line
// of summary text above the table may have none or another.
TableLayout find_table_layout(std::string_view content) {
  const char first = choose_csv_delimiter(first_line(content));
  const TableLayout layout = layout_by(content, first);
  if (layout.found && layout.skipped == 0) return layout;
  // The table's header may be written with another delimiter than the lines above it.
  std::vector<char> others = {',', '\t', ';'};
  if (layout.found) {
    CsvRecords records(content, first);
    std::string_view record;
    bool cut = false;
    for (size_t i = 0; i <= layout.skipped; ++i) records.next(record, cut);
    others = {choose_csv_delimiter(record)};
  }
  for (char delimiter : others) {
    if (delimiter == first) continue;
    const TableLayout other = layout_by(content, delimiter);
    if (other.found && (other.skipped > 0 || other.headerless)) return other;
  }
  return layout;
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

Result<json::Value> preview_import(const std::string& file_path, const std::string& source_type) {
  Result<std::string> bytes = files::read_outside_file(file_path);
  if (!bytes) return failf("Failed to read file: {}", bytes.error());
  if (const auto kind = binary_kind(*bytes)) return failf("This is not a CSV file (it looks like {})", *kind);
  const std::string content =
      text::is_valid_utf8(*bytes) ? std::move(*bytes) : decode_latin1(*bytes);
  bytes->clear();
  if (content.empty()) return fail("CSV file is empty");

  const TableLayout layout = find_table_layout(content);
  CsvRecords records(content, layout.delimiter);
  std::string_view record;
  bool cut = false;
  for (size_t i = 0; i < layout.skipped; ++i) records.next(record, cut);
  std::vector<std::string> headers;
  if (layout.headerless) {
    for (size_t i = 1; i <= layout.columns; ++i) headers.push_back(fmt::format("Column {}", i));
  } else {
    records.next(record, cut);
    headers = parse_csv_line(record, layout.delimiter);
  }
  if (headers.size() > MAX_HEADER_COLUMNS) {
    return failf("Failed to read file: too many columns ({})", headers.size());
  }

  // Every row carries the same headers; write their JSON once.
  const std::string headers_json = json::dump(json::Value(headers));
  json::Value samples = json::Value::array();
  std::vector<std::vector<std::string>> detection_rows;
  std::vector<std::string> fields;
  int32_t line_no = 0;
  size_t staged = 0;
  // Each row is made while the one before is written, so the file's rows are
  // never all held at once.
  auto next_row = [&](store::ImportStagingRow& row) {
    while (records.next(record, cut)) {
      ++line_no;
      const std::string_view line = text::trim(record);
      if (line.empty()) continue;
      const size_t count = parse_csv_fields(line, layout.delimiter, fields);
      if (samples.size() < SAMPLE_ROWS) samples.push_back(sample_of(headers, fields, count));
      if (detection_rows.size() < DETECTION_ROWS) detection_rows.emplace_back(fields.begin(), fields.begin() + count);
      row.row_no = line_no;
      row.raw_json.assign(R"({"fields":[)");
      for (size_t i = 0; i < count; ++i) {
        if (i > 0) row.raw_json += ',';
        json::append_string(row.raw_json, fields[i]);
      }
      row.raw_json += R"(],"headers":)";
      row.raw_json += headers_json;
      row.raw_json += '}';
      // Kept, not refused: a stray comma shifts every later column, and a cut
      // record lost its end, so neither may be imported, but the preview shows
      // the file as it is. Empty fields past the header shift nothing.
      const size_t filled = filled_width(fields, count);
      if (cut) {
        row.problem = CUT_RECORD_PROBLEM;
      } else if (filled > headers.size()) {
        row.problem = field_count_problem(headers.size(), filled);
      } else {
        row.problem.clear();
      }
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
  return json::Value{{"detected_columns", detect_import_columns(headers, source_type, detection_rows)},
                     {"headers", headers},
                     {"job_id", job_id},
                     {"row_count", staged},
                     {"sample_rows", std::move(samples)},
                     {"skipped_lines", layout.skipped}};
}

}  // namespace kiru::ledger
