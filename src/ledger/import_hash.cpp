/*
 * Turns a transaction's date, amount and description into one normalised line of text and digests
 * it. Mapping a job hashes its staged rows here, and validating or committing hashes the stored
 * transactions afresh to compare. A change to the line's format therefore makes rows mapped
 * earlier miss their duplicates until mapped again.
 */
#include "ledger/import_hash.h"
#include "ledger/import_hash_testing.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/numbers.h"
#include "common/text.h"

namespace kiru::ledger {
namespace {

// The description part of the hashed line, appended to `line`.
void append_hashed_words(std::string& line, std::string_view description) {
  const bool ascii = std::all_of(description.begin(), description.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    // Only ASCII letters are lowered here, so "CAFÉ-BAR" gives "cafÉbar": the dash goes without
    // leaving a blank.
    const std::string stripped = strip_to_alnum_and_whitespace(text::ascii_lower(description));
    bool first = true;
    for (std::string_view word : text::split_whitespace(stripped)) {
      if (word.empty()) continue;
      if (!first) line += ' ';
      line += word;
      first = false;
    }
    return;
  }
  // In ASCII only letters and digits are kept and only the six blanks split.
  bool wrote = false, blank = false;
  for (char c : description) {
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
      blank = true;
    } else if (text::is_ascii_letter(c) || text::is_ascii_digit(c)) {
      // A blank is written only once a kept character follows, so none leads or trails, and "A -
      // B" gives "a b".
      if (blank && wrote) line += ' ';
      line += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      wrote = true;
      blank = false;
    }
  }
}

}  // namespace

std::string strip_to_alnum_and_whitespace(std::string_view text) {
  std::u32string kept;
  for (char32_t c : text::to_u32(text)) {
    if (text::is_alphanumeric(c) || text::is_whitespace(c)) kept.push_back(c);
  }
  return text::from_u32(kept);
}

void ImportRowHasher::hash(std::string_view date, double amount, std::string_view description,
                           std::string& out) {
  line_.assign(date);
  line_ += '|';
  const double size = std::fabs(amount);
  char digits[400];
  // The largest finite double takes 309 digits, a point and two decimals, which fits the buffer;
  // infinities and NaN take the other branch.
  if (const auto written = std::to_chars(digits, digits + sizeof digits, size, std::chars_format::fixed, 2);
      std::isfinite(size) && written.ec == std::errc()) {
    line_.append(digits, written.ptr);
  } else {
    line_ += numbers::money_text(size);
  }
  line_ += '|';
  append_hashed_words(line_, description);
  sha_.hex(line_, out);
}

std::string hash_import_row(std::string_view date, double amount, std::string_view description) {
  std::string out;
  ImportRowHasher().hash(date, amount, description, out);
  return out;
}

}  // namespace kiru::ledger
