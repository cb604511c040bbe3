// Reading parameters out of a question (already trimmed and lower-cased): the
// merchant phrase, the month named, a search text, an amount after "over $" style
// phrases, a category, the words that may name a merchant, and a typo-tolerant
// text match. Lengths are in bytes unless a function says characters. Pure
// functions over the caller's values; safe from any thread.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/transactions.h"

namespace kiru::questions {

struct CategoryKeywords {
  std::string_view category;
  std::span<const std::string_view> keywords;
};

// The question engine's 17 categories with their keywords, in matching order.
extern const std::array<CategoryKeywords, 17> CATEGORY_KEYWORDS;

// Words that never name a merchant, compared with whole words.
extern const std::array<std::string_view, 33> QUESTION_STOP_WORDS;

// "last_month" when the question says "last month", else "this_month" for "this
// month", else none.
std::optional<std::string_view> question_month_period(std::string_view question);

// The text after the first lead phrase ("spent at ", "charges from ", ...) or,
// failing those, after " from ", " at " or " in " when it does not begin with a
// refused word ("the", "this", a month name, ...): cut at the first "!", "." or
// "?", trailing time words removed, 1 to 60 bytes. None otherwise.
std::optional<std::string> extract_merchant_phrase(std::string_view question);

// `text` without the trailing " this month", " last month", " this week", " last
// week", " recently", " today", " yesterday", " this year" (each in turn, as often
// as it ends the text), trimmed.
std::string strip_trailing_time_words(std::string_view text);

// The text after "find ", "search for ", "search ", "look for " or "show me ",
// cut at the first sentence mark: 1 to 60 bytes, not beginning with
// "transaction", "spending" or "my ". None otherwise.
std::optional<std::string> extract_search_terms(std::string_view question);

// The number right after "over $", "above $", "more than $", "greater than $" or
// "exceeding $" (digits with at most one point; "$1,500" reads 1). None without one.
std::optional<double> extract_amount_over(std::string_view question);
// The same after "under $", "below $", "less than $" or "cheaper than $".
std::optional<double> extract_amount_under(std::string_view question);

// The longest leading run of ASCII digits and points.
std::string_view leading_number_text(std::string_view text);

// The first category of CATEGORY_KEYWORDS one of whose keywords is a whole word
// (or, for "personal care", consecutive words) of the lower-cased text.
std::optional<std::string_view> find_category_in_text(std::string_view text);

// The pieces of `text` between characters that are not Unicode letters or numbers,
// empty pieces dropped.
std::vector<std::string> alphanumeric_words(std::string_view text);

// Whether a merchant phrase names a merchant rather than a category: it holds
// two or more words, or find_category_in_text finds no category in it.
bool phrase_names_merchant(std::string_view phrase);

// What a question about a span of days ("... on gas this week", "... at
// starbucks today") narrows its rows to.
struct SpendingFilter {
  enum class Kind { Category, Merchant };
  Kind kind;
  // The program's category name, or the lower-case merchant phrase.
  std::string text;
  bool operator==(const SpendingFilter&) const = default;
};

// The merchant phrase of extract_merchant_phrase cut before its first time words
// (" this ", " last ", " past ", " in the ", " on weekends", " today", ...) when it
// names a merchant (phrase_names_merchant); else the category find_category_in_text
// finds in the question, given as the program's category the bank-category table
// names for it (the question's name when it names none). None when the question
// names neither, or its phrase is a time ("the weekend", "last week").
std::optional<SpendingFilter> spending_filter_of_question(std::string_view question);

// The words longer than 2 bytes that are not QUESTION_STOP_WORDS, in order.
std::vector<std::string> candidate_merchant_words(std::span<const std::string> words);

// The transactions whose description, or non-empty counterparty, passes
// fuzzy_text_match with `word` as the query; copies, in list order.
std::vector<store::CachedTransaction> transactions_matching_word(std::span<const store::CachedTransaction> transactions,
                                                                 std::string_view word);

// Whether `text` loosely names `query`: compared lower-cased with only letters and
// numbers kept, yes when the query's characters occur in order in the text, when
// the whole texts are at most max(2, ceil(0.3 x query bytes)) edits apart, or when
// one blank-separated word of the text is at most max(1, ceil(0.3 x the shorter
// byte length)) edits from the query. No for a query without letters or numbers.
bool fuzzy_text_match(std::string_view query, std::string_view text);

// Levenshtein distance counted on Unicode scalar values.
size_t edit_distance(std::string_view a, std::string_view b);

}  // namespace kiru::questions
