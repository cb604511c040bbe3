#include "ledger/import_hash.h"

#include <cmath>

#include <fmt/format.h>

#include "common/crypto.h"
#include "common/numbers.h"
#include "common/text.h"

namespace kiru::ledger {

std::string strip_to_alnum_and_whitespace(std::string_view text) {
  std::u32string kept;
  for (char32_t c : text::to_u32(text)) {
    if (text::is_alphanumeric(c) || text::is_whitespace(c)) kept.push_back(c);
  }
  return text::from_u32(kept);
}

std::string hash_import_row(std::string_view date, double amount, std::string_view description) {
  const std::string stripped = strip_to_alnum_and_whitespace(text::ascii_lower(description));
  std::string words;
  for (std::string_view word : text::split_whitespace(stripped)) {
    if (word.empty()) continue;
    if (!words.empty()) words += ' ';
    words += word;
  }
  const std::string line =
      fmt::format("{}|{}|{}", date, numbers::format_fixed(std::fabs(amount), 2), words);
  return crypto::sha256_hex(line);
}

}  // namespace kiru::ledger
