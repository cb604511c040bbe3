// Merchant-name cleaning: turns a raw bank description into the short upper-case
// merchant name that every grouping, match and cache of the program keys on.
// Pure functions (beside a count for tests); safe to call from any thread at the same time.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kiru::analytics {

// Returns the cleaned merchant name of `description` (a bank description, a
// counterparty name or an already cleaned name). The empty text means "no merchant".
// Never fails. Stored keys depend on the exact output, so any change re-keys data.
std::string normalize_merchant_name(std::string_view description);

// Names normalize_merchant_name has cleaned in this process (a count for tests:
// a name cleaned once and shared shows here).
uint64_t merchant_names_cleaned();

// The 27 entry words of ACH descriptors ("PAYMENT", "COLLECTION", ...) in their
// fixed order; the recurring-charge detection tests descriptions against them too.
std::span<const std::string_view> ach_keywords();

// Title case of an ACH originator: words split on Unicode white space, the first
// character of each word upper-cased by the full Unicode rule, the rest of the word
// ASCII lower-cased, words joined by single blanks.
std::string title_case_words(std::string_view text);

// Cuts `word` at every "-" and "/", keeping empty pieces. The pieces view `word`.
std::vector<std::string_view> split_date_token(std::string_view word);

}  // namespace kiru::analytics
