/*
 * Checks how a question in plain words is read: the merchant, search words, month, dollar limits
 * and category found in it, and how a word is then matched against transaction text. Most tests
 * are tables of input and expected result, where an empty optional means that nothing may be read
 * from the question. The fuzzy match is tested by a table and again on random words against a rule
 * built from edit_distance, so those results lean on the EditDistance test further down. The last
 * test applies word matching to whole transactions. The tests share no state and can run in any
 * order.
 */
#include "questions/extractors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiru::questions {
namespace {

const std::optional<std::string> NONE;

TEST(QuestionExtractors, PhrasesMonthsAndSearchTerms) {
  struct Case {
    std::string question;
    std::optional<std::string> merchant;
    std::optional<std::string> search;
  };
  // At 61 characters this name is too long to be taken as a merchant, so its row expects the
  // search to go on to "from shell".
  const std::string long_name(61, 'x');
  // A merchant needs a spending lead such as "spent at" or "charges from"; a bare "dinner at"
  // gives nothing. One closing time phrase is cut, so "this month last month" leaves "starbucks
  // this month". Search words end at the first full stop or exclamation mark, which is why
  // "please" is dropped.
  const Case cases[] = {
      {"how much did i spend at starbucks last month?", "starbucks", NONE},
      {"charges from amazon.", "amazon", NONE},
      {"transactions at target this month", "target", NONE},
      {"spent at the cheesecake factory", "the cheesecake factory", NONE},
      {"dinner at the cheesecake factory", NONE, NONE},
      {"what did i buy in january", NONE, NONE},
      {"coffee at maya's place", NONE, NONE},  // "may" refuses maya
      {"spent at starbucks this month last month", "starbucks this month", NONE},
      {"charged by ? spent at costco", "costco", NONE},  // an empty lead phrase is passed over
      {"spent at " + long_name + " from shell", "shell", NONE},
      {"search for spending on food", NONE, "for spending on food"},
      {"find netflix charges! please", NONE, "netflix charges"},
      {"show me my transactions", NONE, NONE},
      {"look for uber. now", NONE, "uber"},
  };
  // Both extractors run on each question, so a merchant row also proves that no search words are
  // found in it, and the other way round.
  for (const auto& c : cases) {
    EXPECT_EQ(extract_merchant_phrase(c.question), c.merchant) << c.question;
    EXPECT_EQ(extract_search_terms(c.question), c.search) << c.question;
  }

  // With both months named, last month wins even though "this month" stands first.
  EXPECT_EQ(question_month_period("compare this month with last month"), "last_month");
  EXPECT_EQ(question_month_period("spending this month"), "this_month");
  EXPECT_EQ(question_month_period("spending this year"), std::nullopt);
  // A time word is kept when nothing stands before it, so the result does not become empty.
  EXPECT_EQ(strip_trailing_time_words("today"), "today");
  EXPECT_EQ(strip_trailing_time_words("uber today today "), "uber today today");  // trailing blank first
  // Without the trailing blank the stripping repeats until no time word is left at the end.
  EXPECT_EQ(strip_trailing_time_words("uber today today"), "uber");
}

TEST(QuestionExtractors, Amounts) {
  struct Case {
    const char* question;
    std::optional<double> over;
    std::optional<double> under;
  };
  // The digits must follow the dollar sign directly: "$ 50" is skipped and the search goes on to
  // "more than $20". A comma ends the number, so "$1,500" reads as 1. "$1.2.3" and "$." are no
  // numbers, and a later phrase in the same question can still supply the amount.
  const Case cases[] = {
      {"charges over $50.", 50, std::nullopt},
      {"over $ 50", std::nullopt, std::nullopt},
      {"over $ 50 or more than $20", 20, std::nullopt},
      {"over $1,500", 1, std::nullopt},
      {"above $.5", 0.5, std::nullopt},
      {"over $1.2.3 exceeding $7", 7, std::nullopt},
      {"over $. and under $12.50", std::nullopt, 12.5},
      {"cheaper than $9", std::nullopt, 9},
      {"over 50", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_amount_over(c.question), c.over) << c.question;
    EXPECT_EQ(extract_amount_under(c.question), c.under) << c.question;
  }
  // Digits and dots are both taken, so the returned text can hold two dots and need not be a valid
  // number.
  EXPECT_EQ(leading_number_text("12.5.x"), "12.5.");
}

TEST(QuestionExtractors, CategoriesAndWords) {
  struct Case {
    const char* text;
    std::optional<std::string_view> category;
  };
  // Whole words are compared, in order and without regard to case: "pets" does not match "pet",
  // and "care personal" does not match "personal care". A hyphen separates words as a blank does.
  const Case cases[] = {
      {"gas station", "Transportation"},
      {"pets", std::nullopt},
      {"my pet", "Pets"},
      {"personal-care products", "Personal Care"},
      {"care personal", std::nullopt},
      {"coffee and food", "Food & Dining"},
      {"GYM membership", "Health & Wellness"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_category_in_text(c.text), c.category) << c.text;

  // The two bytes of é stay inside their word, while hyphens, commas and runs of blanks separate
  // words and leave no empty ones.
  EXPECT_EQ(alphanumeric_words("café, 7-eleven!  ok"), (std::vector<std::string>{"café", "7", "eleven", "ok"}));
  const std::vector<std::string> words = alphanumeric_words("how much did i spend at whole foods on my card");
  // Question words and short fillers such as "on" and "my" are dropped, but "card" stays, so the
  // result is a list of candidates in question order and not a settled merchant.
  EXPECT_EQ(candidate_merchant_words(words), (std::vector<std::string>{"whole", "foods", "card"}));
}

// The category or merchant a question over a span of days narrows its rows to.
TEST(QuestionExtractors, SpendingFilterOfPeriodQuestions) {
  using Kind = SpendingFilter::Kind;
  // Time phrases are not part of the filter, wherever they stand: "over the last 7 days" is cut
  // after shell and "this weekend" is skipped before trader joes. What follows "on" must be a
  // category, so "on the weekend" gives no filter. Category names can differ from those of
  // find_category_in_text: gym is "Health & Medical" here and "Health & Wellness" there.
  const struct {
    const char* question;
    std::optional<SpendingFilter> filter;
  } cases[] = {
      {"how much did i spend on gas this week", SpendingFilter{Kind::Category, "Transportation"}},
      {"how much did i spend on gas this week?", SpendingFilter{Kind::Category, "Transportation"}},
      {"what did i spend on groceries in the last 3 days", SpendingFilter{Kind::Category, "Groceries"}},
      {"how much did i spend on coffee today", SpendingFilter{Kind::Category, "Food & Dining"}},
      {"how much did i spend on utilities last week", SpendingFilter{Kind::Category, "Utilities & Phone"}},
      {"gym spending this week", SpendingFilter{Kind::Category, "Health & Medical"}},
      {"how much did i spend at starbucks this week", SpendingFilter{Kind::Merchant, "starbucks"}},
      {"how much did i spend at home depot yesterday", SpendingFilter{Kind::Merchant, "home depot"}},
      {"how much did i spend at shell over the last 7 days", SpendingFilter{Kind::Merchant, "shell"}},
      {"how much did i spend this weekend at trader joes", SpendingFilter{Kind::Merchant, "trader joes"}},
      {"how much did i spend this week", std::nullopt},
      {"how much money did i spend in the last 7 days", std::nullopt},
      {"how much did i spend on the weekend", std::nullopt},
      {"what did i spend on last week", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(spending_filter_of_question(c.question), c.filter) << c.question;
}

TEST(FuzzyTextMatch, Table) {
  struct Case {
    const char* query;
    const char* text;
    bool match;
  };
  // Case is ignored, also for É. NETFLX.COM counts as one word: against "netflx" alone the
  // distance would be 1 and the row would match. A query without letters or digits matches
  // nothing.
  const Case cases[] = {
      {"starbucks", "STARBUCKS STORE 1234", true},     // subsequence
      {"walmrat", "WALMART", true},                    // whole-text distance 2, limit 3
      {"amazon", "AMZN Mktp US", true},                // word distance 2, limit 2
      {"netflix", "NETFLX.COM 866-579-7172 CA", false},
      {"with", "ATM WITHDRAWAL", true},
      {"!!!", "ANYTHING", false},
      {"shell", "", false},
      {"zzzz", "QUICK BROWN FOX", false},
      {"ÉCOLE", "école privée", true},
      {"école", "ecole", true},  // one edit
  };
  for (const auto& c : cases) EXPECT_EQ(fuzzy_text_match(c.query, c.text), c.match) << c.query << " / " << c.text;
}

// The shortcuts of the match (length gap, the band around the diagonal, stopping
// early) against the plain rule, with edit_distance as the yardstick: random short
// words over three letters, as ASCII and with a non-ASCII letter that takes the
// other path.
TEST(FuzzyTextMatch, SameAsThePlainRuleOnShortWords) {
  // The fixed seed gives the same words on every run, so a failing pair can be reproduced. It must
  // not be zero, since this generator would then return zero forever.
  uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const auto word = [&](size_t length) {
    std::string w;
    for (size_t i = 0; i < length; ++i) w += static_cast<char>('a' + next() % 3);
    return w;
  };
  // Moving past each hit means a letter of the text is used once: "aa" is no subsequence of "ba".
  const auto subsequence = [](const std::string& needle, const std::string& hay) {
    size_t at = 0;
    for (char c : needle) {
      at = hay.find(c, at);
      if (at == std::string::npos) return false;
      ++at;
    }
    return true;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::string query = word(1 + next() % 8);
    const std::string text = word(1 + next() % 12);
    const size_t d = edit_distance(query, text);
    // This is three tenths of the length rounded up, in whole numbers, and at least 2: a query of
    // 8 gives 33 / 10 = 3.
    const size_t whole_limit = std::max<size_t>(2, (3 * query.size() + 9) / 10);
    // The random text is a single word, so the distance to that word is d again. This limit goes
    // by the shorter length and is never above whole_limit.
    const size_t word_limit = std::max<size_t>(1, (3 * std::min(query.size(), text.size()) + 9) / 10);
    const bool expected = subsequence(query, text) || d <= whole_limit || d <= word_limit;
    EXPECT_EQ(fuzzy_text_match(query, text), expected) << query << " / " << text;
    const std::string accented = "\u00e9" + text;  // é keeps its place as a letter
    // The query has no é, so the subsequence test can use the bare text. The letter takes two
    // bytes in UTF-8, hence the + 2, while edit_distance counts it as one character.
    const bool accented_expected = subsequence(query, text) || edit_distance(query, "\u00e9" + text) <= whole_limit ||
                                   edit_distance(query, "\u00e9" + text) <=
                                       std::max<size_t>(1, (3 * std::min(query.size(), text.size() + 2) + 9) / 10);
    EXPECT_EQ(fuzzy_text_match(query, accented), accented_expected) << query << " / " << accented;
  }
}

TEST(EditDistance, CountsCharacters) {
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("same", "same"), 0u);
  // Five characters are counted, although ö and ß take two bytes each.
  EXPECT_EQ(edit_distance("größe", ""), 5u);
  EXPECT_EQ(edit_distance("", "ab"), 2u);
  EXPECT_EQ(edit_distance("café", "cafe"), 1u);
}

TEST(TransactionsMatchingWord, DescriptionOrCounterpartyInListOrder) {
  // The four rows cover a hit in the description, a hit only in the counterparty, no hit, and a
  // hit inside a longer word.
  std::vector<store::CachedTransaction> txs(4);
  txs[0].id = "a";
  txs[0].description = "SQ *BLUE BOTTLE";
  txs[1].id = "b";
  txs[1].description = "POS 1234";
  txs[1].counterparty = "Blue Bottle Coffee";
  txs[2].id = "c";
  txs[2].description = "SHELL OIL";
  txs[3].id = "d";
  txs[3].description = "BLUEBOTTLE";
  std::vector<std::string> ids;
  for (const auto& tx : transactions_matching_word(txs, "bottle")) ids.push_back(tx.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "d"}));
  // A word that holds no letter or digit selects no rows instead of all of them.
  EXPECT_TRUE(transactions_matching_word(txs, "--").empty());
}

}  // namespace
}  // namespace kiru::questions
