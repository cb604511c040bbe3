// Which column of an imported file holds which part of a transaction, guessed
// from the header words and, where no header names a part, from the values.
#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "common/text.h"
#include "ledger/csv_import.h"

namespace kiru::ledger {
namespace {

using Words = std::vector<std::string>;

// The header's words, lower-cased: runs of letters and digits, split also
// where a small letter meets a capital ("PostingDate" -> posting, date).
Words header_words(std::string_view header) {
  Words words;
  std::string word;
  char32_t previous = 0;
  for (char32_t c : text::to_u32(header)) {
    if (!text::is_alphanumeric(c)) {
      if (!word.empty()) words.push_back(text::to_lower(word));
      word.clear();
    } else {
      if (!word.empty() && text::is_lowercase(previous) && text::is_uppercase(c)) {
        words.push_back(text::to_lower(word));
        word.clear();
      }
      word += text::from_code_point(c);
    }
    previous = c;
  }
  if (!word.empty()) words.push_back(text::to_lower(word));
  return words;
}

bool is_word_of(const std::string& word, std::initializer_list<std::string_view> list) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view w) {
    return word == w || (word.size() == w.size() + 1 && word.starts_with(w) && word.back() == 's');
  });
}

bool has_word(const Words& words, std::initializer_list<std::string_view> list) {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return is_word_of(w, list); });
}

// Words that say which currency or that the column is an amount: they do not
// tell one side of a split pair from the other.
bool is_amount_filler(const std::string& word) {
  return is_word_of(word, {"amount", "montant", "betrag", "umsatz", "euro", "cur", "usd", "eur", "gbp", "chf",
                           "sgd", "brl", "cad", "aud", "nzd", "jpy", "inr", "hkd", "sek", "nok", "dkk", "pln"});
}

enum class Side { NONE, OUT, IN };

// The side of a split pair a header names ("Debit Amount", "Paid out",
// "Withdrawals", "Haben (EUR)").
Side pair_side(const Words& words) {
  std::string rest;
  for (const std::string& w : words) {
    if (is_amount_filler(w)) continue;
    if (!rest.empty()) rest += ' ';
    rest += w;
  }
  if (rest.empty()) return Side::NONE;
  const Words one = {rest};
  if (has_word(one, {"debit", "d\u00e9bit", "withdrawal", "money out", "paid out", "out", "outflow", "soll",
                     "belastung", "ausgang", "ausgabe", "ausgaben", "debet"})) {
    return Side::OUT;
  }
  if (has_word(one, {"credit", "cr\u00e9dit", "deposit", "money in", "paid in", "in", "inflow", "haben",
                     "gutschrift", "eingang", "einnahme", "einnahmen"})) {
    return Side::IN;
  }
  return Side::NONE;
}

// "Debit/Credit", "CreditDebet", "Af Bij", "Soll/Haben": a column that says
// which way each amount goes.
bool names_both_directions(const Words& words) {
  return has_word(words, {"debit", "debet", "d\u00e9bit", "af", "soll", "dr", "d"}) &&
         has_word(words, {"credit", "cr\u00e9dit", "bij", "haben", "cr", "c"});
}

// "Amount", "amount (USD)", "Betrag (EUR)": the header is the amount word alone.
bool is_exact_amount(const std::string& lower, const Words& words) {
  if (words.empty() || !is_word_of(words[0], {"amount", "betrag", "montant", "bedrag", "importe", "valor"})) {
    return false;
  }
  const size_t open = lower.find('(');
  const std::string_view head = text::trim(std::string_view(lower).substr(0, open));
  return text::to_lower(head) == words[0] && (open == std::string::npos || lower.ends_with(')'));
}

bool is_date_header(const std::string& lower, const Words& words) {
  return has_word(words, {"date", "datetime", "datum", "buchungstag", "buchungsdatum", "valutadatum",
                          "wertstellung", "fecha", "data"}) ||
         lower.ends_with("date");
}

bool is_amount_header(const std::string& lower, const Words& words) {
  return has_word(words, {"amount", "betrag", "montant", "bedrag", "importe", "valor"}) ||
         lower.ends_with("amount") || lower == "debit" || lower == "credit";
}

// Headers that name the description less plainly than "description", "memo"
// or "payee", in English and in the languages of European exports.
bool is_other_description_header(const std::string& lower, const Words& words) {
  if (has_word(words, {"account", "bank", "card", "konto", "rekening", "file"})) return false;
  return lower == "transaction" || lower == "transaction details" ||
         has_word(words, {"details", "name", "merchant", "narrative", "particulars", "verwendungszweck",
                          "beschreibung", "libell\u00e9", "libelle", "omschrijving", "naam", "concepto",
                          "descripci\u00f3n", "descripcion", "hist\u00f3rico", "historico", "descri\u00e7\u00e3o",
                          "descricao"});
}

// What the first rows hold in one column.
struct ColumnValues {
  size_t filled = 0, dates = 0, amounts = 0, texts = 0;
  std::set<std::string> distinct;

  bool mostly(size_t n) const { return filled > 0 && n * 2 > filled; }
  // Text that varies: a description, not a label repeated on every row.
  bool describes() const { return mostly(texts) && !(filled >= 6 && distinct.size() <= 3); }
};

bool has_letter(std::string_view s) {
  for (char32_t c : text::to_u32(s)) {
    if (text::is_alphabetic(c)) return true;
  }
  return false;
}

bool is_date_value(std::string_view s) {
  return read_import_date(s).has_value() || read_import_date(s, true).has_value();
}

std::vector<ColumnValues> column_values(size_t width, const std::vector<std::vector<std::string>>& rows) {
  std::vector<ColumnValues> columns(width);
  for (const auto& row : rows) {
    for (size_t i = 0; i < width && i < row.size(); ++i) {
      const std::string& v = row[i];
      if (v.empty()) continue;
      ColumnValues& c = columns[i];
      ++c.filled;
      if (c.distinct.size() < 8) c.distinct.insert(v);
      if (is_date_value(v)) {
        ++c.dates;
      } else if (parse_import_amount(v)) {
        ++c.amounts;
      } else if (has_letter(v)) {
        ++c.texts;
      }
    }
  }
  return columns;
}

}  // namespace

bool looks_like_transaction(const std::vector<std::string>& fields) {
  for (size_t d = 0; d < fields.size(); ++d) {
    if (fields[d].empty() || !is_date_value(fields[d])) continue;
    for (size_t a = 0; a < fields.size(); ++a) {
      if (a != d && !fields[a].empty() && parse_import_amount(fields[a])) return true;
    }
  }
  return false;
}

bool names_a_known_column(const std::vector<std::string>& fields) {
  return std::any_of(fields.begin(), fields.end(), [](const std::string& field) {
    const std::string lower = text::ascii_lower(field);
    const Words words = header_words(field);
    return is_date_header(lower, words) || is_amount_header(lower, words) ||
           lower.find("description") != std::string::npos || lower.find("memo") != std::string::npos ||
           lower.find("payee") != std::string::npos || lower.find("category") != std::string::npos ||
           is_other_description_header(lower, words) || pair_side(words) != Side::NONE ||
           has_word(words, {"type", "balance", "label", "tag", "note", "reference"});
  });
}

json::Value detect_import_columns(const std::vector<std::string>& headers, std::string_view source_type,
                                  const std::vector<std::vector<std::string>>& rows) {
  json::Value columns = json::Value::object();
  if (source_type == "mint" || source_type == "mint_csv") {
    constexpr std::array<std::string_view, 9> MINT_LAYOUT = {
        "date_col",     "description_col", "original_description_col",
        "amount_col",   "transaction_type_col", "category_col",
        "account_col",  "tags_col",        "notes_col"};
    for (size_t i = 0; i < MINT_LAYOUT.size(); ++i) columns[std::string(MINT_LAYOUT[i])] = i;
    return columns;
  }
  const std::vector<ColumnValues> values = column_values(headers.size(), rows);
  auto values_are_amounts = [&](size_t i) { return !rows.empty() && values[i].mostly(values[i].amounts); };
  auto set_once = [&columns](const char* key, size_t index) {
    if (!columns.contains(key)) columns[key] = index;
  };

  std::optional<size_t> exact_amount, out_side, in_side, other_description;
  for (size_t index = 0; index < headers.size(); ++index) {
    const std::string h = text::ascii_lower(headers[index]);
    const Words words = header_words(headers[index]);
    auto has = [&h](std::string_view word) { return h.find(word) != std::string::npos; };
    const bool direction = names_both_directions(words) && !values_are_amounts(index);
    if (is_date_header(h, words)) set_once("date_col", index);
    if (is_exact_amount(h, words) && !exact_amount) exact_amount = index;
    // A "Debit/Credit" column of signed numbers is the amount itself.
    if ((is_amount_header(h, words) || names_both_directions(words)) && !direction) set_once("amount_col", index);
    if (has("description") || has("memo") || has("payee")) set_once("description_col", index);
    if (has("category")) set_once("category_col", index);
    if (has_word(words, {"label", "tag"})) set_once("tags_col", index);
    if (has_word(words, {"note"})) set_once("notes_col", index);
    if (has("original description")) set_once("original_description_col", index);
    if (h == "type" || h == "transaction type" || direction) set_once("transaction_type_col", index);

    const Side side = direction ? Side::NONE : pair_side(words);
    if (side == Side::OUT && !out_side) out_side = index;
    if (side == Side::IN && !in_side) in_side = index;
    if (!other_description && is_other_description_header(h, words) &&
        (rows.empty() || !values[index].mostly(values[index].amounts + values[index].dates))) {
      other_description = index;
    }
  }
  // An amount column named as such wins over one that only has the word in it,
  // and over a split pair.
  if (exact_amount) {
    columns["amount_col"] = *exact_amount;
  } else if (out_side && in_side) {
    columns["amount_col"] = *out_side;
    columns["credit_col"] = *in_side;
  }
  if (other_description) set_once("description_col", *other_description);

  // What no header names is found by the values: in a file without a header
  // the date and the amount too, and everywhere the description, the first
  // column of varied text that no other key took.
  const bool headerless = !rows.empty() && !names_a_known_column(headers);
  std::set<size_t> taken;
  for (const auto& [key, index] : columns.items()) taken.insert(index.get<size_t>());
  auto first_free = [&](auto&& passes) -> std::optional<size_t> {
    for (size_t i = 0; i < values.size(); ++i) {
      if (!taken.contains(i) && passes(values[i])) return i;
    }
    return std::nullopt;
  };
  if (headerless && !columns.contains("date_col")) {
    if (auto i = first_free([](const ColumnValues& v) { return v.mostly(v.dates); })) {
      columns["date_col"] = *i;
      taken.insert(*i);
    }
  }
  if (headerless && !columns.contains("amount_col")) {
    if (auto i = first_free([](const ColumnValues& v) { return v.mostly(v.amounts); })) {
      columns["amount_col"] = *i;
      taken.insert(*i);
    }
  }
  if (!rows.empty() && !columns.contains("description_col")) {
    if (auto i = first_free([](const ColumnValues& v) { return v.describes(); })) columns["description_col"] = *i;
  }
  return columns;
}

}  // namespace kiru::ledger
