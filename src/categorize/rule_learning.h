// Learning category rules from the user's category corrections: a correction
// rewrites the learned rule that resembles the transaction, or, once three stored
// transactions with that payee carry the category, creates one. Thread-safe: each
// step takes the store lock for its one statement; two learnings at once may both
// create a rule.
#pragma once
#include <span>
#include <string>
#include <string_view>

namespace kiru::categorize {

// One corrected transaction, as learning reads it.
struct CorrectedTransaction {
  std::string_view description;
  std::string_view counterparty;
};

// Learns from every transaction of one correction, leaving the rules that one
// auto_learn_category_rule call per transaction, in order, leaves; but each
// distinct key is learned once, and the counts of all keys are read in one pass
// over the store (the transactions they read do not change between the calls).
void auto_learn_category_rules(std::span<const CorrectedTransaction> corrected,
                               std::string_view category, std::string_view subcategory);

// `text` with every character that is not an ASCII letter (a multi-byte one
// included) replaced by one space.
std::string letters_to_spaces(std::string_view text);

}  // namespace kiru::categorize
