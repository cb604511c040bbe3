/*
 * Checks the three answers that compare stretches of time: spending_trend over three months,
 * month_comparison for this month against last, and weekday_vs_weekend within the current month.
 * Each gets a list of rows and its text is compared in full or in part. The current time comes
 * from the test fixture, 2026-03-15 unless a test moves it with at(), which has to happen before
 * the answer is asked for.
 */
#include "questions/trend_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_fixture.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::rows;

using TrendAnswers = AnswerTest;

// The month labels of the trend's three rows.
std::vector<std::string> trend_labels(const std::string& text) {
  std::vector<std::string> labels;
  // Starts at the end of the separator line, so the column headings above it are not taken for a
  // month. Without a separator the result is empty.
  size_t at = text.find("|----------|\n");
  while (at != std::string::npos && (at = text.find("\n| ", at)) != std::string::npos) {
    // Skips the newline, bar and space to reach the label, which runs up to the next " |".
    // Searching again from here cannot find the same row twice.
    const size_t start = at + 3;
    labels.push_back(text.substr(start, text.find(" |", start) - start));
    at = start;
  }
  return labels;
}

TEST_F(TrendAnswers, SpendingTrendGolden) {
  // The average divides by all days of the month, even for the unfinished March: $93.00 / 31 =
  // $3.00. The February refund is neither spending nor a counted transaction. January shows 0%
  // because it is the first month listed, though December has spending, and March shows 0% because
  // February's zero gives no base for a percentage.
  const auto txs = rows({
      {"2026-03-14", "SHOP", "-62.00", "Shopping"},
      {"2026-03-02", "SHOP", "-31.00", "Shopping"},
      {"2026-02-10", "REFUND", "40.00", "Shopping"},
      {"2026-01-05", "RENT", "-310.00", "Housing"},
      {"2025-12-05", "OLDER", "-999.00", "Housing"},
  });
  // Moments 0, 30 and 60 days back: 2026-03-15, 2026-02-13, 2026-01-14.
  EXPECT_EQ(spending_trend(txs),
            "**Spending Trend** (Last 3 Months)\n\n"
            "| Month | Spending | Transactions | Daily Avg |\n"
            "|-------|---------|--------------|----------|\n"
            "| January 2026 | $310.00 \u2192 0% | 1 | $10.00 |\n"
            "| February 2026 | $0.00 \u2193 100% | 0 | $0.00 |\n"
            "| March 2026 | $93.00 \u2192 0% | 2 | $3.00 |\n");
}

TEST_F(TrendAnswers, SpendingTrendMonthsAreThirtyDayMoments) {
  // Stepping back 30 days can repeat or skip a month. From 2026-07-31 the moments are 07-01 and
  // 06-01, so July comes twice. From 2026-03-01 they are 01-30 and 2025-12-31, so February is
  // missing.
  const struct {
    const char* now;
    std::vector<std::string> labels;
  } cases[] = {
      {"2026-01-15T12:00:00Z", {"November 2025", "December 2025", "January 2026"}},
      {"2026-07-31T12:00:00Z", {"June 2026", "July 2026", "July 2026"}},
      {"2026-03-01T12:00:00Z", {"December 2025", "January 2026", "March 2026"}},
      {"2026-03-02T12:00:00Z", {"January 2026", "January 2026", "March 2026"}},
  };
  for (const auto& c : cases) {
    // The labels depend on the clock alone, so an empty list is enough.
    at(c.now);
    EXPECT_EQ(trend_labels(spending_trend({})), c.labels) << c.now;
  }
  // A repeated month compares equal with itself.
  at("2026-07-31T12:00:00Z");
  // Both July rows carry the full month. The first is up 55% from June's $100.00, and the second
  // is set against July itself.
  const std::string text = spending_trend(rows({{"2026-07-03", "SHOP", "-155"}, {"2026-06-03", "SHOP", "-100"}}));
  EXPECT_NE(text.find("| June 2026 | $100.00 \u2192 0% | 1 | $3.33 |\n"
                      "| July 2026 | $155.00 \u2191 55% | 1 | $5.00 |\n"
                      "| July 2026 | $155.00 \u2192 0% | 1 | $5.00 |\n"),
            std::string::npos)
      << text;
}

TEST_F(TrendAnswers, MonthComparisonGolden) {
  // Spending is $150.00 + $500.00 + $30.00 + $15.99 = $695.99, and the refund counts as income,
  // making $1020.00. The transfer is in the total but gets no category line, and the Target row
  // without a category is named below the table. The January row belongs to neither month. Growth
  // from zero is shown as 100.0% here, unlike in the trend.
  const auto txs = rows({
      {"2026-03-14", "FRESH MARKET", "-150.00", "Groceries"},
      {"2026-03-12", "STORE REFUND", "20.00", "Groceries"},
      {"2026-03-10", "PAYROLL", "1000.00", "Income"},
      {"2026-03-08", "TO SAVINGS", "-500.00", "Transfers & Fees"},
      {"2026-03-05", "TARGET", "-30.00", ""},
      {"2026-03-04", "NETFLIX", "-15.99", "Entertainment"},
      {"2026-02-20", "FRESH MARKET", "-100.00", "Groceries"},
      {"2026-02-15", "AIRLINE", "-300.00", "Travel"},
      {"2026-02-01", "PAYROLL", "1000.00", "Income"},
      {"2026-01-05", "OLDER", "-999.00", "Groceries"},
  });
  EXPECT_EQ(month_comparison(txs),
            "**Month Comparison** \u2014 This Month vs Last Month\n\n"
            "| | This Month | Last Month | Change |\n"
            "|--|-----------|------------|--------|\n"
            "| **Spending** | $695.99 | $400.00 | \u2191 74.0% |\n"
            "| **Income** | $1020.00 | $1000.00 | \u2191 2.0% |\n"
            "| **Transactions** | 6 | 3 | |\n"
            "\n**By Category:**\n\n"
            "| Category | This Month | Last Month | Change |\n"
            "|----------|-----------|------------|--------|\n"
            "| Travel | $0.00 | $300.00 | \u2193 100.0% |\n"
            "| Groceries | $150.00 | $100.00 | \u2191 50.0% |\n"
            "| Entertainment | $15.99 | $0.00 | \u2191 100.0% |\n"
            "\n$30.00 this month has no category yet.\n");
}

// Spending without a category is named for the months that have it.
TEST_F(TrendAnswers, MonthComparisonNamesUncategorizedSpending) {
  // An empty category and the word "Uncategorized" are treated alike. Such amounts remain in the
  // spending line: $30.00 + $10.00 = $40.00.
  const auto both = month_comparison(rows({{"2026-03-05", "TARGET", "-30.00", ""},
                                           {"2026-03-06", "SHOP", "-10.00", "Shopping"},
                                           {"2026-02-05", "CORNER STORE", "-12.50", "Uncategorized"}}));
  EXPECT_NE(both.find("| **Spending** | $40.00 | $12.50 |"), std::string::npos) << both;
  EXPECT_TRUE(both.ends_with("\n$30.00 this month and $12.50 last month have no category yet.\n")) << both;
  // With no categorized spending the category table is left out, and the note follows the totals
  // directly.
  const auto before = month_comparison(rows({{"2026-02-05", "CORNER STORE", "-12.50", ""}}));
  EXPECT_TRUE(before.ends_with("| **Transactions** | 0 | 1 | |\n\n$12.50 last month has no category yet.\n")) << before;
}

TEST_F(TrendAnswers, MonthComparisonWithoutRows) {
  // Zero against zero is shown as no change, without a division, and neither the category table
  // nor the note appears.
  const std::string empty =
      "**Month Comparison** \u2014 This Month vs Last Month\n\n"
      "| | This Month | Last Month | Change |\n"
      "|--|-----------|------------|--------|\n"
      "| **Spending** | $0.00 | $0.00 | \u2192 0.0% |\n"
      "| **Income** | $0.00 | $0.00 | \u2192 0.0% |\n"
      "| **Transactions** | 0 | 0 | |\n";
  EXPECT_EQ(month_comparison({}), empty);
  // Unreadable amounts count as rows but move nothing.
  EXPECT_NE(month_comparison(rows({{"2026-03-02", "ODD", "nan", "Shopping"}, {"2026-02-02", "ODD", "x", "Shopping"}}))
                .find("| **Spending** | $0.00 | $0.00 | \u2192 0.0% |\n| **Income** | $0.00 | $0.00 | \u2192 0.0% |\n"
                      "| **Transactions** | 1 | 1 | |\n"),
            std::string::npos);
}

TEST_F(TrendAnswers, WeekdayVersusWeekendGolden) {
  // 2026-03-14 is a Saturday, 2026-03-10 a Tuesday.
  const auto txs = rows({
      {"2026-03-15", "SUNDAY", "-30.00"},
      {"2026-03-14", "SATURDAY", "-50.00"},
      {"2026-03-12", "PAY", "500.00"},
      {"2026-03-11T10:00", "TIMED", "-1000.00"},
      {"2026-03-10", "TUESDAY 1", "-10.00"},
      {"2026-03-10", "TUESDAY 2", "-10.00"},
      {"2026-03-10", "TUESDAY 3", "-10.00"},
      {"2026-03-09", "MONDAY", "-20.00"},
      {"2026-02-28", "LAST MONTH SATURDAY", "-700.00"},
  });
  // The average divides by days that have spending, not by calendar days. Weekdays have $50.00 on
  // the 9th and 10th, so $25.00; weekends have $80.00 on two days, so $40.00, which is 60% more.
  // The three purchases on the 10th count as one day. The pay, the timed row and the February
  // Saturday stay out.
  EXPECT_EQ(weekday_vs_weekend(txs),
            "**Weekday vs Weekend Spending** (This Month)\n\n"
            "| | Weekdays | Weekends |\n"
            "|--|----------|----------|\n"
            "| **Total** | $50.00 | $80.00 |\n"
            "| **Transactions** | 4 | 2 |\n"
            "| **Avg/day** | $25.00 | $40.00 |\n"
            "\nYou spend **60% more** on weekends.");
  // The timed row still counts in the other two answers.
  EXPECT_NE(spending_trend(txs).find("| March 2026 | $1130.00 "), std::string::npos);
  // $1130.00 is the $130.00 counted above plus the timed row's $1000.00.
  EXPECT_NE(month_comparison(txs).find("| **Spending** | $1130.00 |"), std::string::npos);
}

TEST_F(TrendAnswers, WeekdayVersusWeekendSentences) {
  // The sentence compares daily averages. $30.00 against $20.00 gives 50% more, and equal
  // averages, including zero on both sides, are called similar. When one side is zero a percentage
  // cannot be formed, so the sentence says only "more".
  const struct {
    std::vector<store::CachedTransaction> txs;
    const char* ending;
  } cases[] = {
      {{}, "| **Avg/day** | $0.00 | $0.00 |\n\nYour spending is similar on weekdays and weekends."},
      {rows({{"2026-03-14", "SAT", "-20"}, {"2026-03-10", "TUE", "-20"}}),
       "\nYour spending is similar on weekdays and weekends."},
      {rows({{"2026-03-10", "TUE", "-30"}, {"2026-03-14", "SAT", "-20"}}), "\nYou spend **50% more** on weekdays."},
      {rows({{"2026-03-10", "TUE", "-30"}}), "| **Avg/day** | $30.00 | $0.00 |\n\nYou spend **more** on weekdays."},
      {rows({{"2026-03-15", "SUN", "-5"}}), "\nYou spend **more** on weekends."},
  };
  for (const auto& c : cases) EXPECT_TRUE(weekday_vs_weekend(c.txs).ends_with(c.ending)) << weekday_vs_weekend(c.txs);
}

}  // namespace
}  // namespace kiru::questions
