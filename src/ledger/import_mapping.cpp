#include "ledger/csv_import.h"

#include <algorithm>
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
  std::optional<size_t> credit, category, transaction_type, counterparty, notes, tags, original_description;
  bool invert_sign = false;

  // The lowest column read that a row of `count` fields lacks.
  std::optional<size_t> missing_in(size_t count) const {
    std::optional<size_t> lowest;
    for (std::optional<size_t> c : {std::optional<size_t>(amount), std::optional<size_t>(description), credit,
                                    category, transaction_type, counterparty, notes, tags, original_description}) {
      if (c && *c >= count && (!lowest || *c < *lowest)) lowest = c;
    }
    return lowest;
  }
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
  c.credit = mapping_column(mapping, "credit_col");
  const json::Value* invert = json::find(mapping, "invert_sign");
  c.invert_sign = invert != nullptr && invert->is_boolean() && invert->get<bool>();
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

// Reads one to `max_digits` digits at `pos` into `out`, and how many it read.
size_t read_date_number(std::string_view s, size_t& pos, size_t max_digits, int& out) {
  size_t digits = 0;
  out = 0;
  while (pos < s.size() && digits < max_digits && s[pos] >= '0' && s[pos] <= '9') {
    out = out * 10 + (s[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits;
}

// An English month name or its first three (or four, "Sept") letters, any
// letter case, at `pos`: its number, `pos` moved past it; 0 when none.
int read_month_name(std::string_view s, size_t& pos) {
  static constexpr std::string_view MONTHS[] = {"january", "february", "march",     "april",
                                                "may",     "june",     "july",      "august",
                                                "september", "october", "november", "december"};
  size_t end = pos;
  while (end < s.size() && text::is_ascii_letter(s[end])) ++end;
  const std::string word = text::ascii_lower(s.substr(pos, end - pos));
  for (int m = 0; m < 12; ++m) {
    const std::string_view name = MONTHS[m];
    if (word == name || word == name.substr(0, 3) || (m == 8 && word == "sept")) {
      pos = end;
      return m + 1;
    }
  }
  return 0;
}

// `pattern` of Y (one to four digits; two, read as 1969-2068, only where the
// year ends the date), M and D (one or two), N (a month name) and literal
// characters, matched against the whole text.
std::optional<date::year_month_day> match_date_pattern(std::string_view s, std::string_view pattern) {
  int year = -1, month = -1, day = -1;
  size_t pos = 0;
  for (char p : pattern) {
    bool read = true;
    if (p == 'Y') {
      const size_t digits = read_date_number(s, pos, 4, year);
      read = digits > 0;
      // The C library's rule for two-digit years, which end a date: "13-09-17"
      // is no year 13.
      if (digits == 2 && p == pattern.front()) read = false;
      if (digits == 2) year += year >= 69 ? 1900 : 2000;
    } else if (p == 'M') {
      read = read_date_number(s, pos, 2, month) > 0;
    } else if (p == 'D') {
      read = read_date_number(s, pos, 2, day) > 0;
    } else if (p == 'N') {
      month = read_month_name(s, pos);
      read = month > 0;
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

// The first pattern that reads the whole text. A file's order (month or day
// first) picks the order of the slashed and dashed patterns; the forms the
// first five leave unread come after them, so no date they read changes.
std::optional<date::year_month_day> match_date(std::string_view text, bool day_first) {
  static constexpr std::string_view MONTH_FIRST[] = {"Y-M-D", "M/D/Y", "M-D-Y", "D/M/Y", "D-M-Y"};
  static constexpr std::string_view DAY_FIRST[] = {"Y-M-D", "D/M/Y", "M/D/Y", "D-M-Y", "M-D-Y"};
  static constexpr std::string_view OTHERS[] = {"D.M.Y", "Y/M/D", "D-N-Y", "D N Y", "N D, Y", "N D Y"};
  for (std::string_view pattern : day_first ? DAY_FIRST : MONTH_FIRST) {
    if (auto ymd = match_date_pattern(text, pattern)) return ymd;
  }
  for (std::string_view pattern : OTHERS) {
    if (auto ymd = match_date_pattern(text, pattern)) return ymd;
  }
  if (text.size() == 8 && std::all_of(text.begin(), text.end(), text::is_ascii_digit)) {
    const std::string dashed = fmt::format("{}-{}-{}", text.substr(0, 4), text.substr(4, 2), text.substr(6, 2));
    return match_date_pattern(dashed, "Y-M-D");
  }
  return std::nullopt;
}

// Whether `s` is a time of day as exports write one after a date: H:MM, an
// optional :SS with a fraction, an optional AM or PM, an optional Z or offset.
bool is_time_of_day(std::string_view s) {
  size_t pos = 0;
  int unused = 0;
  if (read_date_number(s, pos, 2, unused) == 0) return false;
  if (pos >= s.size() || s[pos++] != ':' || read_date_number(s, pos, 2, unused) != 2) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (read_date_number(s, pos, 2, unused) != 2) return false;
    if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
      ++pos;
      if (read_date_number(s, pos, 9, unused) == 0) return false;
    }
  }
  std::string_view rest = text::trim(s.substr(pos));
  const std::string upper = text::ascii_upper(rest.substr(0, 2));
  if (upper == "AM" || upper == "PM") rest = text::trim(rest.substr(2));
  if (rest.empty() || rest == "Z" || rest == "UTC") return true;
  if (rest[0] != '+' && rest[0] != '-') return false;
  return std::all_of(rest.begin() + 1, rest.end(), [](char c) { return text::is_ascii_digit(c) || c == ':'; });
}

// The date part of "date time" or "dateTtime", when the rest is a time of day.
std::optional<std::string_view> date_before_time(std::string_view text) {
  for (size_t i = 1; i < text.size(); ++i) {
    if ((text[i] == ' ' || text[i] == 'T') && text::is_ascii_digit(text[i - 1]) &&
        is_time_of_day(text::trim(text.substr(i + 1)))) {
      return text::trim(text.substr(0, i));
    }
  }
  return std::nullopt;
}

constexpr size_t MAX_DROPPED_SHOWN = 20;

// What a mapping keeps between rows, so that a row costs no allocation.
struct RowMapper {
  RowMapper(const ImportColumns& mapped_columns, bool file_day_first)
      : columns(mapped_columns), day_first(file_day_first) {}

  const ImportColumns& columns;
  const bool day_first;
  json::Value dropped = json::Value::array();  // the first rows dropped, with their date texts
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
    const std::string_view date_text = text::trim(column(columns.date));
    const std::optional<std::string> date = read_import_date(date_text, day_first);
    if (!date) {
      if (dropped.size() < MAX_DROPPED_SHOWN) dropped.push_back({{"date", date_text}, {"row_no", row.row_no}});
      return false;
    }

    // A split pair reads money in from the credit column when it holds a
    // number other than 0, else money out from the amount column.
    using Amount = std::expected<double, std::string_view>;
    Amount parsed_amount = std::unexpected(AMOUNT_PROBLEM);
    double amount = 0;
    const Amount credit = columns.credit ? parse_import_amount(column(columns.credit)) : Amount(std::unexpected(AMOUNT_PROBLEM));
    if (credit && *credit != 0) {
      parsed_amount = std::fabs(*credit);
      amount = *parsed_amount;
    } else if (!credit && credit.error() == AMOUNT_TOO_LARGE_PROBLEM) {
      parsed_amount = credit;
    } else {
      parsed_amount = parse_import_amount(column(columns.amount));
      amount = parsed_amount.value_or(0.0);
      if (columns.credit) amount = -std::fabs(amount);
    }
    const std::string_view tx_type = column(columns.transaction_type);
    if (columns.transaction_type) {
      const TypeDirection direction = type_direction(tx_type);
      if (direction == TypeDirection::OUT) amount = -std::fabs(amount);
      if (direction == TypeDirection::IN) amount = std::fabs(amount);
    }
    if (columns.invert_sign) amount = -amount;
    if (!is_preview_problem(row.problem)) {
      if (const std::optional<size_t> missing = columns.missing_in(count)) {
        row.problem = missing_column_problem(count, *missing);
      } else {
        row.problem = parsed_amount ? "" : parsed_amount.error();
      }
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

std::optional<std::string> read_import_date(std::string_view text, bool day_first) {
  std::optional<date::year_month_day> ymd = match_date(text, day_first);
  if (!ymd) {
    if (const auto date_part = date_before_time(text)) ymd = match_date(*date_part, day_first);
  }
  if (!ymd) return std::nullopt;
  // Written by hand: this runs once a row, and the parts are in range (a year
  // of at most four digits, a valid month and day). Every date is written
  // padded, so text order is date order.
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

void DateOrder::note(std::string_view text) {
  // Only "A/B/Y" and "A-B-Y" with one- or two-digit A and B are in doubt.
  size_t pos = 0;
  int first = 0, second = 0, year = 0;
  if (read_date_number(text, pos, 2, first) == 0 || pos >= text.size()) return;
  const char sep = text[pos++];
  if ((sep != '/' && sep != '-') || read_date_number(text, pos, 2, second) == 0) return;
  if (pos >= text.size() || text[pos++] != sep || read_date_number(text, pos, 4, year) == 0) return;
  if (pos < text.size() && text::is_ascii_digit(text[pos])) return;
  first_above_12_ |= first > 12;
  second_above_12_ |= second > 12;
}

namespace {

bool is_currency_symbol(char32_t c) {
  return c == U'$' || c == U'\u00a2' || c == U'\u00a3' || c == U'\u00a4' || c == U'\u00a5' ||
         c == U'\u058f' || c == U'\u0e3f' || (c >= 0x20A0 && c <= 0x20CF);
}

bool is_group_blank(char32_t c) { return c == U' ' || c == 0x00A0 || c == 0x202F || c == 0x2009; }

bool is_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }

// The length of a currency mark at the start of `s` (or, `from_end`, at its
// end): a sign ($, £, €, ...), up to three capitals with one ("R$", "US$"), or
// a three-letter code ("CHF", "USD") not joined to more letters; 0 for none.
size_t currency_mark(std::u32string_view s, bool from_end) {
  auto at = [&](size_t i) { return from_end ? s[s.size() - 1 - i] : s[i]; };
  size_t letters = 0;
  while (letters < s.size() && letters < 4 && is_ascii_upper(at(letters))) ++letters;
  if (letters == 4) return 0;
  if (letters < s.size() && is_currency_symbol(at(letters))) {
    // Letters joined to the sign belong to it only on its letter side.
    if (from_end && letters > 0) return 0;
    size_t size = letters + 1;
    if (from_end) {
      while (size < s.size() && size < 4 && is_ascii_upper(at(size))) ++size;
      if (size < s.size() && is_ascii_upper(at(size))) return 0;
    }
    return size;
  }
  if (letters == 3 && (letters == s.size() || !text::is_alphabetic(at(letters)))) return 3;
  return 0;
}

// The plain amount digits of `body` ("1.234,56", "11'373.94", "2 450,00"):
// the last "." or "," followed by one or two digits at the end is the decimal
// separator, and every other separator groups thousands. Nothing when the
// groups are not of three digits or mix two kinds of separator.
std::optional<std::string> plain_digits(std::u32string_view body) {
  size_t decimal = std::u32string_view::npos;
  const size_t last = body.find_last_of(U".,");
  if (last != std::u32string_view::npos) {
    const size_t tail = body.size() - last - 1;
    if ((tail == 1 || tail == 2) &&
        std::all_of(body.begin() + static_cast<ptrdiff_t>(last) + 1, body.end(),
                    [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
      decimal = last;
    }
  }
  const std::u32string_view whole = body.substr(0, decimal);
  std::string out;
  char32_t group_mark = 0;
  size_t group = 0, groups = 0;
  for (char32_t c : whole) {
    if (c >= U'0' && c <= U'9') {
      out += static_cast<char>(c);
      ++group;
      continue;
    }
    const bool separator = c == U'.' || c == U',' || c == U'\'' || c == 0x2019 || is_group_blank(c);
    if (!separator) return std::nullopt;
    const char32_t mark = is_group_blank(c) ? U' ' : c;
    if ((group_mark != 0 && mark != group_mark) || (decimal != std::u32string_view::npos && c == body[decimal])) {
      return std::nullopt;
    }
    if (group == 0 || (groups == 0 ? group > 3 : group != 3)) return std::nullopt;
    group_mark = mark;
    group = 0;
    ++groups;
  }
  if (groups > 0 && group != 3) return std::nullopt;
  // "0.125" groups nothing: a single separator after a lone 0 is the decimal one.
  if (groups == 1 && decimal == std::u32string_view::npos && out.size() == 4 && out[0] == '0' &&
      (group_mark == U'.' || group_mark == U',')) {
    out.insert(1, ".");
    return out;
  }
  if (decimal != std::u32string_view::npos) {
    out += '.';
    for (char32_t c : body.substr(decimal + 1)) out += static_cast<char>(c);
  }
  if (out.empty() || out == ".") return std::nullopt;
  return out;
}

// "-12.34", "12", "+5.5": numerals that need none of the rules below.
bool is_simple_numeral(std::string_view s) {
  size_t i = s.starts_with('-') || s.starts_with('+') ? 1 : 0;
  const size_t digits_from = i;
  while (i < s.size() && text::is_ascii_digit(s[i])) ++i;
  if (i == digits_from) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  const size_t fraction = s.size() - i - 1;
  return (fraction == 1 || fraction == 2) &&
         std::all_of(s.begin() + static_cast<ptrdiff_t>(i) + 1, s.end(), text::is_ascii_digit);
}

}  // namespace

namespace {

std::optional<double> read_bank_amount(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (is_simple_numeral(trimmed)) return numbers::parse_decimal(trimmed);
  std::u32string all = text::to_u32(trimmed);
  std::u32string_view s = all;
  auto trim32 = [](std::u32string_view v) {
    while (!v.empty() && text::is_whitespace(v.front())) v.remove_prefix(1);
    while (!v.empty() && text::is_whitespace(v.back())) v.remove_suffix(1);
    return v;
  };
  bool negative = false, signed_already = false;
  if (s.size() >= 2 && s.front() == U'(' && s.back() == U')') {
    negative = signed_already = true;
    s = trim32(s.substr(1, s.size() - 2));
  }
  auto take_sign = [&](char32_t c) {
    if (c != U'-' && c != U'+' && c != 0x2212) return false;
    if (signed_already) return false;
    negative = c != U'+';
    signed_already = true;
    return true;
  };
  // A sign and a currency mark before the digits, in either order, with
  // blanks between; a trailing minus, a currency mark or code after them.
  for (const bool from_end : {false, true}) {
    for (bool mark_taken = false;;) {
      s = trim32(s);
      if (s.empty()) return std::nullopt;
      const char32_t edge = from_end ? s.back() : s.front();
      size_t cut = 0;
      if ((!from_end || edge != U'+') && take_sign(edge)) {
        cut = 1;
      } else if (!mark_taken && (cut = currency_mark(s, from_end)) > 0) {
        mark_taken = true;
      } else {
        break;
      }
      s = from_end ? s.substr(0, s.size() - cut) : s.substr(cut);
    }
  }
  std::optional<std::string> digits = plain_digits(s);
  if (!digits) {
    // Otherwise only a numeral as it stands ("1e3", "5."), without a second sign.
    std::string ascii;
    for (char32_t c : s) {
      if (c >= 0x80 || (ascii.empty() && (c == U'-' || c == U'+'))) return std::nullopt;
      ascii += static_cast<char>(c);
    }
    digits = std::move(ascii);
  }
  const std::optional<double> value = numbers::parse_decimal(*digits);
  if (!value) return std::nullopt;
  return negative ? -*value : *value;
}

}  // namespace

std::expected<double, std::string_view> parse_import_amount(std::string_view text) {
  const std::optional<double> amount = read_bank_amount(text);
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

bool is_field_count_problem(std::string_view problem) {
  return problem.starts_with("Row has ") && problem.find(", the header ") != std::string_view::npos;
}

bool is_preview_problem(std::string_view problem) {
  return is_field_count_problem(problem) || problem == CUT_RECORD_PROBLEM;
}

std::string missing_column_problem(size_t fields, size_t column) {
  return fmt::format("Row has {} fields, no column {}", fields, column);
}

TypeDirection type_direction(std::string_view type) {
  static constexpr std::string_view OUT[] = {"debit", "d", "dr", "dbit", "af", "s", "soll", "d\u00e9bit", "belastung"};
  static constexpr std::string_view IN[] = {"credit", "c", "cr", "crdt", "bij", "h", "haben", "cr\u00e9dit", "gutschrift"};
  type = text::trim(type);
  if (type.empty() || type.size() > 12) return TypeDirection::NONE;
  const bool ascii = std::all_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string lower = ascii ? text::ascii_lower(type) : text::to_lower(type);
  if (std::find(std::begin(OUT), std::end(OUT), lower) != std::end(OUT)) return TypeDirection::OUT;
  if (std::find(std::begin(IN), std::end(IN), lower) != std::end(IN)) return TypeDirection::IN;
  return TypeDirection::NONE;
}

Result<json::Value> map_import_job(const std::string& job_id, const json::Value& mapping_json) {
  ImportJobLock job_lock(job_id);
  const ImportColumns columns = read_import_columns(mapping_json);
  // A file is read in one date order, decided from all its dates first.
  DateOrder order;
  {
    std::vector<std::string> fields;
    size_t count = 0;
    std::string scratch;
    store::visit_import_staging_rows(job_id, [&](const store::ImportStagingView& row) {
      read_staged_fields(row.raw_json, fields, count, scratch);
      if (columns.date < count) order.note(text::trim(fields[columns.date]));
    });
  }
  RowMapper mapper(columns, order.day_first());
  auto counts = store::map_import_staging_rows(
      job_id, [&mapper](store::ImportStagingRow& row) { return mapper.map(row); });
  if (!counts) return fail(std::move(counts.error()));
  if (counts->read == 0) return failf("No staging rows found for job {}", text::quoted_excerpt(job_id));
  if (Status set = store::set_import_job_status(job_id, "mapped", std::nullopt); !set) {
    return fail(std::move(set.error()));
  }
  return json::Value{{"dropped_rows", std::move(mapper.dropped)},
                     {"error_count", counts->read - counts->kept},
                     {"job_id", job_id},
                     {"mapped_count", counts->kept},
                     {"ok", true}};
}

}  // namespace kiru::ledger
