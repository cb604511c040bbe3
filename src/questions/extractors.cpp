/*
 * Pulls merchants, categories, search terms, dollar limits and months out of a question, and
 * matches merchant words against transactions. The phrase extractors search for literal lead
 * phrases, so they expect lower-case input; category lookup lower-cases its own.
 * spending_filter_of_question combines both, preferring a merchant and falling back to a category.
 * Matching first reduces the query and the text to lower-case letters and digits, then accepts an
 * in-order subsequence or a small number of edits. Work buffers are kept per thread, so calls on
 * different threads do not share them.
 */
#include "questions/extractors.h"

#include <algorithm>

#include "common/numbers.h"
#include "common/text.h"
#include "store/bank_categories.h"

namespace kiru::questions {

namespace {

using namespace std::string_view_literals;

// The lists down to HOME_WORDS are compared with whole lower-cased words, so an entry must be
// lower-case to match.
constexpr std::array FOOD_WORDS = {"dining"sv, "restaurant"sv, "food"sv};
// Each form needs its own entry, because "grocer" does not match the word "groceries".
constexpr std::array GROCERY_WORDS = {"grocer"sv, "grocery"sv, "groceries"sv};
constexpr std::array ENTERTAINMENT_WORDS = {"entertainment"sv, "streaming"sv};
constexpr std::array SHOPPING_WORDS = {"shopping"sv, "retail"sv, "clothing"sv};
constexpr std::array TRANSPORT_WORDS = {"transport"sv, "gas"sv, "fuel"sv, "uber"sv, "lyft"sv, "parking"sv, "toll"sv};
constexpr std::array UTILITY_WORDS = {"utility"sv, "utilities"sv, "electric"sv, "internet"sv, "phone"sv};
constexpr std::array INSURANCE_WORDS = {"insurance"sv};
constexpr std::array HEALTHCARE_WORDS = {"healthcare"sv, "medical"sv, "doctor"sv, "pharmacy"sv};
constexpr std::array WELLNESS_WORDS = {"gym"sv, "fitness"sv};
constexpr std::array COFFEE_WORDS = {"coffee"sv, "cafe"sv};
constexpr std::array TRAVEL_WORDS = {"travel"sv, "hotel"sv, "flight"sv, "airbnb"sv};
constexpr std::array EDUCATION_WORDS = {"education"sv, "tuition"sv, "school"sv};
constexpr std::array SOFTWARE_WORDS = {"subscription"sv, "software"sv};
constexpr std::array PET_WORDS = {"pet"sv};
constexpr std::array GIFT_WORDS = {"gift"sv, "donation"sv};
constexpr std::array CARE_WORDS = {"personal care"sv, "beauty"sv, "salon"sv, "barber"sv};
constexpr std::array HOME_WORDS = {"home"sv, "furnishing"sv, "maintenance"sv};

// Tried in list order, not by position in the question.
constexpr std::array MERCHANT_LEAD_PHRASES = {
    "charged by "sv, "charges from "sv, "purchases at "sv, "transactions from "sv, "transactions at "sv, "spent at "sv,
    "spend at "sv,   "spent on "sv,     "spend on "sv,     "paid at "sv,           "paid to "sv,         "payment to "sv,
};

// The leading space keeps "at " from being found inside a word such as "that ".
constexpr std::array MERCHANT_PREPOSITIONS = {" from "sv, " at "sv, " in "sv};

// Texts after a preposition that name a time or a quantity rather than a merchant.
constexpr std::array REFUSED_AFTER_PREPOSITION = {
    "today"sv,   "yesterday"sv, "this"sv,     "last"sv,     "the"sv,       "my"sv,        "all"sv,
    "each"sv,    "a "sv,        "an "sv,      "specific"sv, "total"sv,     "general"sv,   "january"sv,
    "february"sv, "march"sv,    "april"sv,    "may"sv,      "june"sv,      "july"sv,      "august"sv,
    "september"sv, "october"sv, "november"sv, "december"sv,
};

// Where a merchant phrase stops and the span of days of the question begins.
constexpr std::array PERIOD_WORDS = {
    " this "sv,    " last "sv,     " past "sv,  " in the "sv,  " over the "sv, " during "sv,
    " on the weekend"sv, " on weekends"sv, " today"sv, " yesterday"sv, " so far"sv,
};

// Phrases that are themselves the span of days.
constexpr std::array PERIOD_PHRASE_STARTS = {
    "this "sv, "last "sv, "past "sv, "the last"sv, "the past"sv, "the weekend"sv, "weekend"sv,
    "today"sv, "yesterday"sv,
};

// Walked once from first to last, each entry being removed as often as it ends the text.
constexpr std::array TRAILING_TIME_WORDS = {
    " this month"sv, " last month"sv, " this week"sv, " last week"sv,
    " recently"sv,   " today"sv,      " yesterday"sv, " this year"sv,
};

// "search for " stands before "search ", so that "search for netflix" gives "netflix" and not "for
// netflix".
constexpr std::array SEARCH_LEAD_PHRASES = {"find "sv, "search for "sv, "search "sv, "look for "sv, "show me "sv};
constexpr std::array REFUSED_SEARCH_STARTS = {"transaction"sv, "spending"sv, "my "sv};

// The dollar sign is part of each phrase, so "over 3 months" is not taken for an amount.
constexpr std::array OVER_PHRASES = {"over $"sv, "above $"sv, "more than $"sv, "greater than $"sv, "exceeding $"sv};
constexpr std::array UNDER_PHRASES = {"under $"sv, "below $"sv, "less than $"sv, "cheaper than $"sv};

// Counted in bytes, so a non-ASCII letter uses up two or more.
constexpr size_t MAX_PHRASE_BYTES = 60;

// The text after the first `lead`, trimmed and cut before the first sentence mark.
std::optional<std::string_view> phrase_after(std::string_view question, std::string_view lead) {
  const size_t at = question.find(lead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text::trim(question.substr(at + lead.size()));
  // With no mark found the whole rest is kept. A dot inside a name also cuts: "amazon.com" becomes
  // "amazon".
  rest = rest.substr(0, rest.find_first_of("!.?"));
  return text::trim(rest);
}

bool phrase_length_fits(std::string_view phrase) { return !phrase.empty() && phrase.size() <= MAX_PHRASE_BYTES; }

template <size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& prefixes) {
  // These are plain prefixes, which is why the entries "a " and "an " carry a space: without it
  // "amazon" would be refused.
  return std::any_of(prefixes.begin(), prefixes.end(), [s](std::string_view p) { return s.starts_with(p); });
}

template <size_t N>
std::optional<double> amount_after(std::string_view question, const std::array<std::string_view, N>& phrases) {
  for (auto phrase : phrases) {
    const size_t at = question.find(phrase);
    if (at == std::string_view::npos) continue;
    // Only the first occurrence of each phrase is read; an unreadable number moves on to the next
    // phrase.
    const auto run = leading_number_text(question.substr(at + phrase.size()));
    const auto points = std::count(run.begin(), run.end(), '.');
    // Skips "1.2.3" for its two points, and an empty run or a lone "." because no digit is left
    // once the points are counted.
    if (points > 1 || run.size() == static_cast<size_t>(points)) continue;
    if (auto value = numbers::parse_f64(run)) return value;
  }
  return std::nullopt;
}

// The code point starting at byte `i`, or nullopt for a byte that starts none.
std::optional<char32_t> code_point_at(std::string_view s, size_t i, size_t len) {
  const auto u = text::to_u32(s.substr(i, len));
  // None makes alphanumeric_words treat these bytes as a separator.
  if (u.size() != 1) return std::nullopt;
  return u[0];
}

// The text lower-cased with only its letters and numbers, as code points, and the
// byte length those take in UTF-8.
struct CompactText {
  std::u32string chars;
  // The edit limits grow with this byte length, not with the number of characters.
  size_t bytes = 0;
};

size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

CompactText compact_text(std::string_view s) {
  CompactText out;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
  // ASCII.
  const bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A shortcut in which each kept character is one byte: "Trader Joe's" becomes "traderjoes" with
  // 10 bytes.
  if (ascii) {
    for (char c : s) {
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) out.chars += static_cast<char32_t>(lower);
    }
    out.bytes = out.chars.size();
    return out;
  }
  for (char32_t c : text::to_u32(text::to_lower(text::lossy_utf8(s)))) {
    if (!text::is_alphanumeric(c)) continue;
    out.chars += c;
    out.bytes += utf8_length(c);
  }
  return out;
}

// Taking the earliest match for each character is enough to decide this: "nflx" is found in
// "netflixcom" at 0, 3, 4 and 6. An empty needle matches everything, so callers turn away empty
// queries first.
bool is_subsequence(std::u32string_view needle, std::u32string_view hay) {
  size_t at = 0;
  for (char32_t c : needle) {
    const size_t found = hay.find(c, at);
    if (found == std::u32string_view::npos) return false;
    at = found + 1;
  }
  return true;
}

// ceil(0.3 x n) in whole numbers, so 10 bytes allow 3 edits.
size_t three_tenths_up(size_t n) { return (3 * n + 9) / 10; }

// distance(a, b) <= limit. The distance is never below the length difference, and
// only the cells within `limit` of the diagonal can stay within it, so a long list
// of texts is decided with a narrow band of the table, stopping at the first row
// that is all over the limit.
bool within_distance(std::u32string_view a, std::u32string_view b, size_t limit) {
  const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return false;
  // Stands for "too far". Cells are capped at it, since how far beyond the limit they lie does not
  // matter.
  const size_t over = limit + 1;
  // Kept between calls to avoid allocating for each text; the assigns below clear what the last
  // call left.
  thread_local std::vector<size_t> prev;
  thread_local std::vector<size_t> cur;
  prev.assign(b.size() + 1, over);
  cur.assign(b.size() + 1, over);
  // Row zero: turning an empty text into the first j characters takes j insertions.
  for (size_t j = 0; j <= b.size() && j <= limit; ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // With a limit of 2, row 5 covers columns 3 to 7, cut off at the end of `b`. The length check
    // above keeps `lo` from passing the end of `b`.
    const size_t lo = i > limit ? i - limit : 1;
    const size_t hi = std::min(b.size(), i + limit);
    // The cell left of the band. In column 0 it costs i deletions; elsewhere it lies outside the
    // band and must not look cheap.
    cur[lo - 1] = lo == 1 && i <= limit ? i : over;
    size_t row_min = cur[lo - 1];
    for (size_t j = lo; j <= hi; ++j) {
      const size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({substitute, prev[j] + 1, cur[j - 1] + 1, over});
      row_min = std::min(row_min, cur[j]);
    }
    // The next row reaches one column further and reads this cell as its upper neighbour, so a
    // value left from an older row must be overwritten.
    if (hi < b.size()) cur[hi + 1] = over;
    // No later row can fall below the smallest value of this one.
    if (row_min > limit) return false;
    std::swap(prev, cur);
  }
  // The swap has left the last finished row in `prev`.
  return prev[b.size()] <= limit;
}

// The range from tab to carriage return also takes in newline, vertical tab and form feed.
bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// compact_query_matches for a pure ASCII text, without allocating per text: the
// list scans of the merchant answers call it for every transaction.
bool ascii_query_matches(const CompactText& query, std::string_view text_in) {
  thread_local std::u32string kept;
  // At most one character is kept per byte, so this size suffices. Only the first `n` entries
  // belong to the current text.
  kept.resize(text_in.size());
  // The whole text's letters and digits, and where each blank-separated word's
  // share of them begins and ends.
  thread_local std::vector<std::pair<size_t, size_t>> words;
  words.clear();
  size_t n = 0;
  bool in_word = false;
  for (char c : text_in) {
    if (is_ascii_blank(c)) {
      in_word = false;
      continue;
    }
    // Opens an empty range that grows with each kept character. "SQ *BLUE" gives "sqblue" with the
    // ranges 0 to 2 and 2 to 6.
    if (!in_word) words.emplace_back(n, n);
    in_word = true;
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      kept[n++] = static_cast<char32_t>(lower);
      words.back().second = n;
    }
  }
  const std::u32string_view whole(kept.data(), n);
  if (!whole.empty()) {
    // Tested on the joined text, so "wholefoods" matches "Whole Foods Market".
    if (is_subsequence(query.chars, whole)) return true;
    // At least two edits are allowed here: a 3-byte query works out at 1 and is raised to 2.
    if (within_distance(query.chars, whole, std::max<size_t>(2, three_tenths_up(query.bytes)))) return true;
  }
  for (const auto& [begin, end] : words) {
    // A word of punctuation alone kept nothing.
    if (begin == end) continue;
    const std::u32string_view word = whole.substr(begin, end - begin);
    // The shorter side sets the limit, so a long query does not match a tiny word: "starbucks"
    // against "st" allows 1 edit, and the lengths already differ by 7.
    const size_t limit = std::max<size_t>(1, three_tenths_up(std::min(query.bytes, word.size())));
    if (within_distance(query.chars, word, limit)) return true;
  }
  return false;
}

bool compact_query_matches(const CompactText& query, std::string_view text_in) {
  // Both ways must apply the same rules and limits, or a text would match differently just for
  // holding one accented letter.
  if (std::all_of(text_in.begin(), text_in.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_query_matches(query, text_in);
  }
  const CompactText whole = compact_text(text_in);
  if (!whole.chars.empty()) {
    if (is_subsequence(query.chars, whole.chars)) return true;
    if (within_distance(query.chars, whole.chars, std::max<size_t>(2, three_tenths_up(query.bytes)))) return true;
  }
  for (auto word : text::split_whitespace(text_in)) {
    const CompactText compact = compact_text(word);
    if (compact.chars.empty()) continue;
    const size_t limit = std::max<size_t>(1, three_tenths_up(std::min(query.bytes, compact.bytes)));
    if (within_distance(query.chars, compact.chars, limit)) return true;
  }
  return false;
}

}  // namespace

// The order matters: find_category_in_text returns the first entry with a match, so "food and gas"
// is Food & Dining.
const std::array<CategoryKeywords, 17> CATEGORY_KEYWORDS = {{
    {"Food & Dining", FOOD_WORDS},
    {"Groceries", GROCERY_WORDS},
    {"Entertainment", ENTERTAINMENT_WORDS},
    {"Shopping", SHOPPING_WORDS},
    {"Transportation", TRANSPORT_WORDS},
    {"Utilities", UTILITY_WORDS},
    {"Insurance", INSURANCE_WORDS},
    {"Healthcare", HEALTHCARE_WORDS},
    {"Health & Wellness", WELLNESS_WORDS},
    {"Coffee & Cafes", COFFEE_WORDS},
    {"Travel", TRAVEL_WORDS},
    {"Education", EDUCATION_WORDS},
    {"Software & Subscriptions", SOFTWARE_WORDS},
    {"Pets", PET_WORDS},
    {"Gifts & Donations", GIFT_WORDS},
    {"Personal Care", CARE_WORDS},
    {"Home", HOME_WORDS},
}};

// Compared exactly with each word in candidate_merchant_words, so the entries stay lower-case.
const std::array<std::string_view, 33> QUESTION_STOP_WORDS = {
    "how"sv,  "much"sv,  "did"sv,   "i"sv,     "spend"sv,        "spent"sv,   "in"sv,   "at"sv,   "from"sv,
    "on"sv,   "this"sv,  "last"sv,  "month"sv, "week"sv,         "today"sv,   "the"sv,  "my"sv,   "show"sv,
    "me"sv,   "what"sv,  "transactions"sv, "charges"sv, "paid"sv, "for"sv,    "have"sv, "was"sv,  "were"sv,
    "do"sv,   "does"sv,  "to"sv,    "a"sv,     "an"sv,           "are"sv,
};

std::optional<std::string_view> question_month_period(std::string_view question) {
  // Tested first, so a question naming both months, such as "this month vs last month", gives
  // last_month.
  if (question.find("last month") != std::string_view::npos) return "last_month";
  if (question.find("this month") != std::string_view::npos) return "this_month";
  return std::nullopt;
}

// For "how much did i spend at target this month?" the lead "spend at " leaves "target this
// month", and dropping the time words gives "target". The bare prepositions are a weaker sign and
// are tried only when no lead phrase gives a usable text.
std::optional<std::string> extract_merchant_phrase(std::string_view question) {
  for (auto lead : MERCHANT_LEAD_PHRASES) {
    const auto phrase = phrase_after(question, lead);
    if (!phrase) continue;
    std::string merchant = strip_trailing_time_words(*phrase);
    if (phrase_length_fits(merchant)) return merchant;
  }
  for (auto preposition : MERCHANT_PREPOSITIONS) {
    const auto phrase = phrase_after(question, preposition);
    if (!phrase) continue;
    std::string merchant = strip_trailing_time_words(*phrase);
    // Only this loop refuses time words. A lead phrase can still return "the weekend", which
    // spending_filter_of_question screens out itself.
    if (phrase_length_fits(merchant) && !starts_with_any(merchant, REFUSED_AFTER_PREPOSITION)) return merchant;
  }
  return std::nullopt;
}

// A single category word such as "coffee" is not a merchant, but "coffee bean" is, because two
// words are taken as a name.
bool phrase_names_merchant(std::string_view phrase) {
  return !find_category_in_text(phrase) || text::split_whitespace(phrase).size() >= 2;
}

std::optional<SpendingFilter> spending_filter_of_question(std::string_view question) {
  if (const std::optional<std::string> phrase = extract_merchant_phrase(question)) {
    size_t cut = phrase->size();
    // A phrase not found gives the largest size_t, which the minimum ignores. "costco over the
    // past 30 days" is cut at 6, the earliest match, leaving "costco".
    for (const std::string_view words : PERIOD_WORDS) cut = std::min(cut, phrase->find(words));
    const std::string_view merchant = text::trim(std::string_view(*phrase).substr(0, cut));
    if (!merchant.empty() && !starts_with_any(merchant, PERIOD_PHRASE_STARTS) && phrase_names_merchant(merchant)) {
      return SpendingFilter{SpendingFilter::Kind::Merchant, std::string(merchant)};
    }
  }
  // Looks through the whole question, so "spent on groceries" ends as the category Groceries after
  // its phrase was refused as a merchant.
  const std::optional<std::string_view> category = find_category_in_text(question);
  if (!category) return std::nullopt;
  // The category name itself is used when the store has no mapping for it.
  return SpendingFilter{SpendingFilter::Kind::Category,
                        std::string(store::category_of_bank_category(*category).value_or(*category))};
}

std::string strip_trailing_time_words(std::string_view input) {
  std::string_view rest = input;
  // "target today this month" loses " this month" first and " today" at a later entry, leaving
  // "target".
  for (auto words : TRAILING_TIME_WORDS) {
    while (rest.ends_with(words)) rest.remove_suffix(words.size());
  }
  return std::string(text::trim(rest));
}

std::optional<std::string> extract_search_terms(std::string_view question) {
  for (auto lead : SEARCH_LEAD_PHRASES) {
    const auto phrase = phrase_after(question, lead);
    // A refused or unfit phrase moves on to the next lead, so a general request such as "show me
    // my spending" yields no search terms.
    if (phrase && phrase_length_fits(*phrase) && !starts_with_any(*phrase, REFUSED_SEARCH_STARTS)) {
      return std::string(*phrase);
    }
  }
  return std::nullopt;
}

std::optional<double> extract_amount_over(std::string_view question) { return amount_after(question, OVER_PHRASES); }

std::optional<double> extract_amount_under(std::string_view question) { return amount_after(question, UNDER_PHRASES); }

// The result may be empty or hold several points; amount_after checks for that before parsing.
std::string_view leading_number_text(std::string_view input) {
  size_t n = 0;
  while (n < input.size() && ((input[n] >= '0' && input[n] <= '9') || input[n] == '.')) ++n;
  return input.substr(0, n);
}

// Compares whole words, so "carpet" does not count as "pet". The returned name comes from the
// table and does not depend on `input`.
std::optional<std::string_view> find_category_in_text(std::string_view input) {
  const auto words = alphanumeric_words(text::to_lower(input));
  const auto has_words = [&words](std::string_view keyword) {
    const auto parts = text::split_whitespace(keyword);
    // The empty test is needed because comparing zero words would succeed at once.
    if (parts.empty() || parts.size() > words.size()) return false;
    for (size_t start = 0; start + parts.size() <= words.size(); ++start) {
      // The words of a longer keyword must stand side by side. "personal-care" still matches
      // "personal care", since the hyphen only separates words.
      if (std::equal(parts.begin(), parts.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) return true;
    }
    return false;
  };
  for (const auto& entry : CATEGORY_KEYWORDS) {
    for (auto keyword : entry.keywords) {
      if (has_words(keyword)) return entry.category;
    }
  }
  return std::nullopt;
}

// Splits at anything that is not a letter or number, so "joe's" gives "joe" and "s". Letter case
// is kept.
std::vector<std::string> alphanumeric_words(std::string_view input) {
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < input.size();) {
    const size_t len = text::char_len_at(input, i);
    const auto c = code_point_at(input, i, len);
    if (c && text::is_alphanumeric(*c)) {
      current.append(input.substr(i, len));
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is emptied before the next word.
      current.clear();
    }
    i += len;
  }
  // The last word may have no separator after it.
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Keeps the order and any duplicates: "how", "much", "at", "netflix" leaves only "netflix".
std::vector<std::string> candidate_merchant_words(std::span<const std::string> words) {
  std::vector<std::string> out;
  for (const auto& w : words) {
    // Measured in bytes, so a single accented letter also counts as short.
    if (w.size() <= 2) continue;
    if (std::find(QUESTION_STOP_WORDS.begin(), QUESTION_STOP_WORDS.end(), w) != QUESTION_STOP_WORDS.end()) continue;
    out.push_back(w);
  }
  return out;
}

std::vector<store::CachedTransaction> transactions_matching_word(std::span<const store::CachedTransaction> transactions,
                                                                 std::string_view word) {
  std::vector<store::CachedTransaction> out;
  const CompactText query = compact_text(word);
  // Without this check a word of punctuation alone would match every transaction that has a letter
  // or digit.
  if (query.chars.empty()) return out;
  for (const auto& tx : transactions) {
    // The description is tried first, and a transaction matching on both texts is still added
    // once.
    if (compact_query_matches(query, tx.description) ||
        (!tx.counterparty.empty() && compact_query_matches(query, tx.counterparty))) {
      out.push_back(tx);
    }
  }
  return out;
}

bool fuzzy_text_match(std::string_view query, std::string_view text_in) {
  const CompactText compact = compact_text(query);
  // A query without letters or digits matches nothing.
  if (compact.chars.empty()) return false;
  return compact_query_matches(compact, text_in);
}

size_t edit_distance(std::string_view a, std::string_view b) {
  // Works on code points, so an accented letter counts as one. Unlike the compact matching above,
  // nothing here lower-cases the texts or drops punctuation.
  return text::edit_distance(text::to_u32(text::lossy_utf8(a)), text::to_u32(text::lossy_utf8(b)));
}

}  // namespace kiru::questions
