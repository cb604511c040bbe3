/*
 * Checks how a typed question is turned into an answer. Questions go with a list of rows to
 * route_by_keywords or parse_spending_question, and the result is mostly compared with what an
 * answer function returns for the same rows, so these tests follow the choice of answer more than
 * its wording. An empty optional means that no answer was chosen. The expected texts take
 * 2026-03-15 as today, and the rows are dated around that day.
 */
#include "questions/router.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/subscriptions_report.h"
#include "answer_fixture.h"
#include "questions/account_answers.h"
#include "questions/category_answers.h"
#include "questions/merchant_answers.h"
#include "questions/period_answers.h"
#include "questions/search_answers.h"
#include "questions/trend_answers.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::rows;

// Rows run newest first over March and February 2026, so both this-month and last-month answers
// have something to count. Starbucks and Netflix occur in both months; a Starbucks question gives
// $5.75 for March but $4.25 for February, which shows whether the period was passed on.
std::vector<store::CachedTransaction> router_fixture() {
  return rows({
      {"2026-03-15", "SQ STARBUCKS 123", "-5.75", "Coffee & Cafes"},
      {"2026-03-14", "NETFLIX.COM", "-15.49", "Entertainment"},
      {"2026-03-12", "CREDIT UNION DIVIDEND", "3.00", "Interest"},
      {"2026-03-10", "FRESH MARKET", "-1200.00", "Groceries"},
      {"2026-03-01", "ACME PAYROLL", "2500.00", "Income"},
      {"2026-02-14", "NETFLIX.COM", "-15.49", "Entertainment"},
      {"2026-02-12", "SQ STARBUCKS 123", "-4.25", "Coffee & Cafes"},
  });
}

using Router = AnswerTest;

// Answers are compared as text, so a case tells two rules apart only if their answers differ for
// these rows. Check that before removing a row from the fixture.
TEST_F(Router, RulesInOrder) {
  const auto txs = router_fixture();
  using Answer = std::function<std::string()>;
  // A name or period in the question changes the choice: "how much did i spend last month" goes to
  // last_month_spending, while the same question with "at starbucks" goes to merchant_search with
  // both the name and last_month. The insights question yields a fixed marker string, not a
  // finished answer.
  const struct {
    const char* question;
    // Held as a call, so the expected text is built when its case runs. The lambdas capture txs by
    // reference, so txs has to outlive the table.
    Answer answer;
  } cases[] = {
      {"any insights for me?", [] { return std::string("__insights__"); }},
      {"did i get a refund?", [&] { return refunds(txs); }},
      {"what did the credit union pay me", [&] { return refunds(txs); }},
      {"any duplicate charges?", [&] { return duplicate_charges(txs); }},
      {"recurring subscriptions", [&] { return analysis::recurring_subscriptions_report(txs); }},
      {"recurring bills", [&] { return recurring_bills(txs); }},
      {"what was paid today", [&] { return today_spending(txs); }},
      {"how much did i spend this weekend", [&] { return period_spending(txs, "this_week"); }},
      {"how much did i spend last weekend", [&] { return period_spending(txs, "last_week"); }},
      {"how much did i spend on the weekend", [&] { return period_spending(txs, "weekend"); }},
      {"spending on weekends vs weekdays", [&] { return period_spending(txs, "weekend"); }},
      {"weekdays vs weekends", [&] { return weekday_vs_weekend(txs); }},
      {"spending by account", [&] { return spending_by_account(txs); }},
      {"total balance across accounts", [&] { return account_overview(txs); }},
      {"how much did i spend at starbucks last month?", [&] { return merchant_search(txs, "starbucks", "last_month"); }},
      {"how much did i spend on coffee this month?",
       [&] { return category_spending(txs, "Coffee & Cafes", "this_month"); }},
      {"compare groceries", [&] { return category_comparison(txs, "Groceries"); }},
      {"top spending categories last month", [&] { return category_breakdown(txs, true); }},
      {"where does my money go", [&] { return category_breakdown(txs, false); }},
      {"daily average", [&] { return daily_average(txs); }},
      {"income vs expenses", [&] { return cash_flow(txs); }},
      {"show my paycheck", [&] { return income_summary(txs); }},
      {"tiny charges", [&] { return small_charges(txs, 5); }},
      {"biggest purchases of all time", [&] { return largest_purchases(txs, true); }},
      {"top vendors", [&] { return top_merchants(txs); }},
      {"compare this month vs last month", [&] { return month_comparison(txs); }},
      {"spending trend", [&] { return spending_trend(txs); }},
      {"how much did i spend last month", [&] { return last_month_spending(txs); }},
      {"this month summary", [&] { return this_month_spending(txs); }},
      {"show charges over $1,000", [&] { return search_transactions(txs, std::nullopt, 1.0); }},
      {"transactions under $10", [&] { return small_charges(txs, 10); }},
      {"search for netflix", [&] { return search_transactions(txs, "netflix", std::nullopt); }},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> got = route_by_keywords(c.question, txs);
    // Must be an ASSERT because the next check dereferences got. It ends the test at the first
    // question without an answer.
    ASSERT_TRUE(got.has_value()) << c.question;
    EXPECT_EQ(*got, c.answer()) << c.question;
  }
}

// A category or merchant named in a question over a span of days narrows the
// answer to its rows; the totals are theirs alone.
TEST_F(Router, PeriodQuestionsKeepTheirCategoryOrMerchant) {
  // The two Shell rows make $41.20 + $38.00 = $79.20 for the week. Only the first falls in the
  // last 3 days, and the Groceries row of 2026-03-13 must stay out of that answer. All four rows
  // together make $204.95.
  const auto txs = rows({
      {"2026-03-14", "SHELL OIL 5521", "-41.20", "Transportation"},
      {"2026-03-13", "FRESH MARKET", "-120.00", "Groceries"},
      {"2026-03-12", "SQ STARBUCKS 123", "-5.75", "Food & Dining"},
      {"2026-03-09", "SHELL OIL 5521", "-38.00", "Transportation"},
  });
  const struct {
    const char* question;
    const char* heading;
    const char* total;
    size_t rows;
  } cases[] = {
      {"how much did i spend on gas this week", "**This Week \u2014 Transportation** (2026-03-09 to 2026-03-15)",
       "**Total spent:** $79.20", 2},
      {"how much did i spend on gas in the last 3 days", "**Last 3 Days \u2014 Transportation**",
       "**Total spent:** $41.20", 1},
      {"how much did i spend at starbucks this week", "**This Week \u2014 starbucks**", "**Total spent:** $5.75", 1},
      {"how much did i spend this week", "**This Week** (2026-03-09 to 2026-03-15)", "**Total spent:** $204.95", 4},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> got = route_by_keywords(c.question, txs);
    ASSERT_TRUE(got.has_value()) << c.question;
    // Only the start is compared, since some headings are followed by a date range that the case
    // leaves out.
    EXPECT_TRUE(got->starts_with(c.heading)) << c.question << "\n" << *got;
    EXPECT_NE(got->find(c.total), std::string::npos) << c.question << "\n" << *got;
    // The table's heading line also starts with "| ", so one is taken off to leave the number of
    // transaction rows.
    EXPECT_EQ(testing::lines_starting(*got, "| ") - 1, c.rows) << c.question << "\n" << *got;
  }
  // Nothing in the rows is dated today. A category is named plainly in the message, while a
  // merchant is quoted, and Shell gets the empty answer although it has rows earlier in the week.
  EXPECT_EQ(*route_by_keywords("how much did i spend on travel today", txs),
            "No Travel transactions found for today (2026-03-15).");
  EXPECT_EQ(*route_by_keywords("how much did i spend at shell today", txs),
            "No transactions found for \"shell\" in today (2026-03-15).");
}

// The first three checks only rule out one answer each; an empty optional or some other answer
// passes too.
TEST_F(Router, RulesThatMustNotHold) {
  const auto txs = router_fixture();
  EXPECT_NE(route_by_keywords("credit card payments", txs), std::optional<std::string>(refunds(txs)));
  // Close to "what was paid today", which does lead to today_spending in RulesInOrder. The wording
  // decides here, not the word "today" alone.
  EXPECT_NE(route_by_keywords("what did i pay today", txs), std::optional<std::string>(today_spending(txs)));
  EXPECT_NE(route_by_keywords("what was paid yesterday", txs), std::optional<std::string>(yesterday_spending(txs)));
  // These two must stay unanswered: neither the word "find" nor free text is enough to pick an
  // answer.
  EXPECT_EQ(route_by_keywords("find my transactions", txs), std::nullopt);
  EXPECT_EQ(route_by_keywords("tell me a story", txs), std::nullopt);
}

// Calls the parser directly, without going through route_by_keywords, so a result here does not
// show what the router gives for the same words.
TEST_F(Router, SpendingQuestionParser) {
  const auto txs = router_fixture();
  // Misspelled "subscriptons" and "cashflw" still find their answer, while "cashflow" and "gas"
  // get none from this parser. With two known merchants the one named first wins: netflix in one
  // case, starbucks in the other, and the unknown "zzzq" is passed over. No period in the question
  // means nullopt is handed to the search.
  const struct {
    const char* question;
    std::optional<std::string> answer;
  } cases[] = {
      {"groceries", category_spending(txs, "Food & Dining", std::nullopt)},
      {"subscriptons", analysis::recurring_subscriptions_report(txs)},
      {"cashflw", cash_flow(txs)},
      {"cashflow", std::nullopt},
      {"gas", std::nullopt},
      {"how much spent at zzzq netflix starbucks this month", merchant_search(txs, "netflix", "this_month")},
      {"how much spent at starbucks netflix", merchant_search(txs, "starbucks", std::nullopt)},
  };
  // Compares whole optionals, so an unexpected nullopt is reported as a mismatch and nothing is
  // dereferenced.
  for (const auto& c : cases) EXPECT_EQ(parse_spending_question(c.question, txs), c.answer) << c.question;
}

// Pins both ends of the table and one entry by position. Adding an entry before index 12 moves
// that one and fails the test.
TEST_F(Router, FuzzyKeywordTable) {
  EXPECT_EQ(FUZZY_KEYWORD_ROUTES.front().keyword, "groceries");
  EXPECT_EQ(FUZZY_KEYWORD_ROUTES.back().route, "cash_flow");
  // A route can carry an argument after a colon, here the category name; "cash_flow" has none.
  EXPECT_EQ(FUZZY_KEYWORD_ROUTES[12].route, "category_spending:Health & Wellness");
}

}  // namespace
}  // namespace kiru::questions
