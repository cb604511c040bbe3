/*
 * Checks the answers about spans of time: today, yesterday, named periods, this month, last month
 * and the daily average. A test sets the clock where the day matters, passes in rows and compares
 * the markdown text, so the expected dates and averages follow from the current day and not from
 * the rows. The table tests cover the parts where an error is easy to miss: where a window starts
 * and ends, what an average is divided by and how long a month is. The helpers that split month
 * keys and select rows by date are also tested directly.
 */
#include "questions/period_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_fixture.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::lines_starting;
using testing::repeated;
using testing::rows;

// Today (Sunday 2026-03-15) with a refund without category, yesterday, earlier this
// month and last month.
std::vector<store::CachedTransaction> period_fixture() {
  // The rows are newest first. Six fall in March and three in February, and FRESH MARKET and
  // PAYROLL occur in both months, so a row counted in the wrong month changes a total.
  return rows({
      {"2026-03-15", "BLUE BOTTLE", "-4.50", "Food & Dining"},
      {"2026-03-15", "STORE REFUND", "10.00", ""},
      {"2026-03-14", "FRESH MARKET", "-80.00", "Groceries"},
      {"2026-03-12", "SHELL OIL", "-40.00", "Transportation"},
      {"2026-03-10", "PAYROLL", "1000.00", "Income"},
      {"2026-03-03", "TARGET", "-20.00", ""},
      {"2026-02-27", "OAK APARTMENTS", "-1200.00", "Housing"},
      {"2026-02-10", "FRESH MARKET", "-60.00", "Groceries"},
      {"2026-02-01", "PAYROLL", "1000.00", "Income"},
  });
}

using PeriodAnswers = AnswerTest;

TEST_F(PeriodAnswers, GoldenTexts) {
  const auto txs = period_fixture();
  // The refund counts as income and appears with a plus sign. The income part is left out when
  // there is none, as in yesterday's answer.
  EXPECT_EQ(today_spending(txs),
            "**Today's Expenses** (2026-03-15)\n\n"
            "| # | Description | Amount | Category |\n"
            "|---|-------------|--------|----------|\n"
            "| 1 | BLUE BOTTLE | -$4.50 | Food & Dining |\n"
            "| 2 | STORE REFUND | +$10.00 | \u2014 |\n"
            "\n**Total spent:** $4.50 \u00b7 **Income:** $10.00");
  EXPECT_EQ(yesterday_spending(txs),
            "**Yesterday's Expenses** (2026-03-14)\n\n"
            "| # | Description | Amount | Category |\n"
            "|---|-------------|--------|----------|\n"
            "| 1 | FRESH MARKET | -$80.00 | Groceries |\n"
            "\n**Total spent:** $80.00");
  // The window goes back three days from today and includes both ends, so it covers four dates,
  // yet the average divides by three: 124.50 / 3 = 41.50.
  EXPECT_EQ(period_spending(txs, "last_3_days"),
            "**Last 3 Days** (2026-03-12 to 2026-03-15)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-15 | BLUE BOTTLE | -$4.50 | Food & Dining |\n"
            "| 2 | 2026-03-15 | STORE REFUND | +$10.00 | \u2014 |\n"
            "| 3 | 2026-03-14 | FRESH MARKET | -$80.00 | Groceries |\n"
            "| 4 | 2026-03-12 | SHELL OIL | -$40.00 | Transportation |\n"
            "\n**Total spent:** $124.50 \u00b7 **Income:** $10.00 \u00b7 **Daily avg:** $41.50");
  // Spending is 4.50 + 80 + 40 + 20 = 144.50, divided by the 15 days gone by this month, which
  // gives 9.63. Shares are of spending alone: groceries are 80 / 144.50 = 55.4%. The refund has no
  // category either but adds nothing to Uncategorized, which holds just the $20.00 of TARGET.
  EXPECT_EQ(this_month_spending(txs),
            "**This Month's Summary** (2026-03)\n\n"
            "- **Total spent:** $144.50\n"
            "- **Total income:** $1010.00\n"
            "- **Net:** $865.50\n"
            "- **Daily average:** $9.63\n"
            "- **Transactions:** 6\n"
            "\n**Top Categories:**\n\n"
            "| Category | Amount | % |\n"
            "|----------|--------|---|\n"
            "| Groceries | $80.00 | 55.4% |\n"
            "| Transportation | $40.00 | 27.7% |\n"
            "| Uncategorized | $20.00 | 13.8% |\n"
            "| Food & Dining | $4.50 | 3.1% |\n");
  // A finished month is divided by its full length: 1260 / 28 = 45.00. The minus sign of a
  // negative net comes after the dollar sign.
  EXPECT_EQ(last_month_spending(txs),
            "**Last Month's Summary** (2026-02)\n\n"
            "- **Total spent:** $1260.00\n"
            "- **Total income:** $1000.00\n"
            "- **Net:** $-260.00\n"
            "- **Daily average:** $45.00\n"
            "- **Transactions:** 3\n"
            "\n**Top Categories:**\n\n"
            "| Category | Amount | % |\n"
            "|----------|--------|---|\n"
            "| Housing | $1200.00 | 95.2% |\n"
            "| Groceries | $60.00 | 4.8% |\n");
  // The average uses the same 15 days as the monthly summary, not the 4 days with spending. The
  // highest and lowest day are chosen among days with spending, so an empty day is never the
  // lowest.
  EXPECT_EQ(daily_average(txs),
            "**Daily Spending Average** (This Month)\n\n"
            "- **Average:** $9.63/day\n"
            "- **Total:** $144.50\n"
            "- **Days with spending:** 4\n"
            "- **Highest day:** 2026-03-14 ($80.00)\n"
            "- **Lowest day:** 2026-03-15 ($4.50)\n"
            "\n**Recent Days:**\n\n"
            "| Date | Spending |\n"
            "|------|----------|\n"
            "| 2026-03-15 | $4.50 |\n"
            "| 2026-03-14 | $80.00 |\n"
            "| 2026-03-12 | $40.00 |\n"
            "| 2026-03-03 | $20.00 |\n");
}

TEST_F(PeriodAnswers, EmptyDaysAndMonths) {
  EXPECT_EQ(today_spending({}), "No transactions found for today (2026-03-15).");
  EXPECT_EQ(yesterday_spending({}), "No transactions found for yesterday (2026-03-14).");
  // Without spending there is no highest or lowest day and no table, so the text ends after the
  // count.
  EXPECT_EQ(daily_average({}),
            "**Daily Spending Average** (This Month)\n\n- **Average:** $0.00/day\n- **Total:** $0.00\n"
            "- **Days with spending:** 0\n");
  // With no spending the text ends before the category table, which also avoids shares of a zero
  // total.
  EXPECT_EQ(this_month_spending({}),
            "**This Month's Summary** (2026-03)\n\n- **Total spent:** $0.00\n- **Total income:** $0.00\n"
            "- **Net:** $0.00\n- **Daily average:** $0.00\n- **Transactions:** 0\n");
  // Income only: no category table.
  EXPECT_TRUE(this_month_spending(rows({{"2026-03-02", "PAY", "500"}}))
                  .ends_with("- **Net:** $500.00\n- **Daily average:** $0.00\n- **Transactions:** 1\n"));
}

TEST_F(PeriodAnswers, TodayListsEveryRowAndReadsBadAmountsAsZero) {
  // An amount that is no number, and also the text "NaN", counts as zero instead of spoiling the
  // total. Zero is shown with a plus sign but adds no income part.
  EXPECT_EQ(today_spending(rows({{"2026-03-15", "ODD", "abc", "Other"}, {"2026-03-15", "NAN", "NaN", "Other"}})),
            "**Today's Expenses** (2026-03-15)\n\n"
            "| # | Description | Amount | Category |\n"
            "|---|-------------|--------|----------|\n"
            "| 1 | ODD | +$0.00 | Other |\n"
            "| 2 | NAN | +$0.00 | Other |\n"
            "\n**Total spent:** $0.00");
  // Today's list has no row limit, unlike the merchant lists that end in a line about the rest.
  const std::string many = today_spending(repeated({"2026-03-15", "COFFEE", "-1.00"}, 60));
  EXPECT_EQ(lines_starting(many, "| 60 | COFFEE |"), 1u);
  EXPECT_EQ(lines_starting(many, "| "), 61u);  // the header and 60 rows
  EXPECT_TRUE(many.ends_with("**Total spent:** $60.00"));
}

TEST_F(PeriodAnswers, PeriodWindows) {
  // Weeks run from Monday to Sunday, so on Sunday 2026-03-15 "this_week" began on the 9th. The
  // weekend is the current one on Saturday and Sunday, even though Saturday's window then ends
  // tomorrow, and the past one on weekdays. A period name must match exactly: another case, a
  // leading blank or an unknown name such as "this_month" falls back to the last 7 days.
  const struct {
    const char* now;
    const char* period;
    const char* empty_text;
  } cases[] = {
      {"2026-03-14T12:00:00Z", "weekend", "No transactions found for weekend (2026-03-14 to 2026-03-15)."},
      {"2026-03-15T12:00:00Z", "weekend", "No transactions found for weekend (2026-03-14 to 2026-03-15)."},
      {"2026-03-16T12:00:00Z", "weekend", "No transactions found for weekend (2026-03-14 to 2026-03-15)."},
      {"2026-03-20T12:00:00Z", "weekend", "No transactions found for weekend (2026-03-14 to 2026-03-15)."},
      {"2026-03-16T12:00:00Z", "this_week", "No transactions found for this week (2026-03-16 to 2026-03-16)."},
      {"2026-03-18T12:00:00Z", "this_week", "No transactions found for this week (2026-03-16 to 2026-03-18)."},
      {"2026-03-15T12:00:00Z", "this_week", "No transactions found for this week (2026-03-09 to 2026-03-15)."},
      {"2026-03-15T12:00:00Z", "last_week", "No transactions found for last week (2026-03-02 to 2026-03-08)."},
      {"2026-03-16T12:00:00Z", "last_week", "No transactions found for last week (2026-03-09 to 2026-03-15)."},
      {"2026-03-02T12:00:00Z", "last_3_days", "No transactions found for last 3 days (2026-02-27 to 2026-03-02)."},
      {"2026-03-15T12:00:00Z", "last_7_days", "No transactions found for last 7 days (2026-03-08 to 2026-03-15)."},
      {"2026-03-15T12:00:00Z", "This_Week", "No transactions found for last 7 days (2026-03-08 to 2026-03-15)."},
      {"2026-03-15T12:00:00Z", "this_month", "No transactions found for last 7 days (2026-03-08 to 2026-03-15)."},
      {"2026-03-15T12:00:00Z", " weekend", "No transactions found for last 7 days (2026-03-08 to 2026-03-15)."},
  };
  for (const auto& c : cases) {
    at(c.now);
    // The rows are left empty because the message for an empty period names both ends of its
    // window.
    EXPECT_EQ(period_spending({}, c.period), c.empty_text) << c.now << " " << c.period;
  }
}

TEST_F(PeriodAnswers, PeriodDivisors) {
  // The divisor is the distance between the first and last day of the window, at least 1, and not
  // the number of dates in it. Wednesday's week covers three dates but gives 12 / 2 = 6.00, and a
  // full last week gives 12 / 6 = 2.00. An unknown period takes in both shops over seven days: 18
  // / 7 = 2.57.
  const struct {
    const char* now;
    const char* period;
    const char* average;
  } cases[] = {
      {"2026-03-16T12:00:00Z", "this_week", "**Daily avg:** $12.00"},    // Monday: / 1
      {"2026-03-17T12:00:00Z", "this_week", "**Daily avg:** $12.00"},    // Tuesday: / 1
      {"2026-03-18T12:00:00Z", "this_week", "**Daily avg:** $6.00"},     // Wednesday: / 2
      {"2026-03-16T12:00:00Z", "weekend", "**Daily avg:** $6.00"},       // / 1
      {"2026-03-23T12:00:00Z", "last_week", "**Daily avg:** $2.00"},     // / 6
      {"2026-03-18T12:00:00Z", "last_3_days", "**Daily avg:** $4.00"},   // / 3
      {"2026-03-18T12:00:00Z", "anything", "**Daily avg:** $2.57"},      // / 7
  };
  const auto txs = rows({{"2026-03-16", "MONDAY SHOP", "-12.00"},
                         {"2026-03-15", "SUNDAY REFUND", "-0.00"},
                         {"2026-03-14", "SATURDAY SHOP", "-6.00"}});
  for (const auto& c : cases) {
    at(c.now);
    EXPECT_TRUE(period_spending(txs, c.period).ends_with(c.average)) << c.now << " " << c.period;
  }
}

TEST_F(PeriodAnswers, DailyAverageKeepsSevenRecentDays) {
  std::vector<store::CachedTransaction> txs;
  // Each of ten days spends its own number in dollars, so the total is 55 and every line of the
  // table can be told from its amount.
  for (int day = 10; day >= 1; --day) {
    const std::string date = "2026-03-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    txs.push_back(rows({{date, "SHOP", "-" + std::to_string(day)}}).front());
  }
  const std::string text = daily_average(txs);
  EXPECT_NE(text.find("- **Total:** $55.00\n- **Days with spending:** 10\n"), std::string::npos);
  EXPECT_NE(text.find("- **Average:** $3.67/day\n"), std::string::npos);  // 55 / 15
  EXPECT_NE(text.find("- **Highest day:** 2026-03-10 ($10.00)\n- **Lowest day:** 2026-03-01 ($1.00)\n"),
            std::string::npos);
  // The table keeps the seven latest days, while the total, the count and the lowest day above
  // still cover all ten.
  EXPECT_EQ(lines_starting(text, "| 2026-03-"), 7u);
  EXPECT_TRUE(text.ends_with("| 2026-03-10 | $10.00 |\n| 2026-03-09 | $9.00 |\n| 2026-03-08 | $8.00 |\n"
                             "| 2026-03-07 | $7.00 |\n| 2026-03-06 | $6.00 |\n| 2026-03-05 | $5.00 |\n"
                             "| 2026-03-04 | $4.00 |\n"));
}

TEST_F(PeriodAnswers, TopCategoriesStopAtTen) {
  std::vector<store::CachedTransaction> txs;
  // Twelve categories of $1 to $12 add up to $78. The ten largest are shown, so Kind1 and Kind2
  // drop out, but the shares are still of the full total: 3 / 78 = 3.8%.
  for (int i = 1; i <= 12; ++i) {
    txs.push_back(rows({{"2026-03-02", "SHOP", "-" + std::to_string(i), "Kind" + std::to_string(i)}}).front());
  }
  const std::string text = this_month_spending(txs);
  EXPECT_EQ(lines_starting(text, "| Kind"), 10u);
  EXPECT_NE(text.find("| Kind12 | $12.00 | 15.4% |\n"), std::string::npos);  // of 78
  EXPECT_EQ(text.find("| Kind2 |"), std::string::npos);
  EXPECT_TRUE(text.ends_with("| Kind3 | $3.00 | 3.8% |\n"));
}

TEST_F(PeriodAnswers, LastMonthDivisor) {
  // Each amount equals the number of days in the month asked for, so the average is exactly $1.00
  // only if the divisor is that month's length. The rows cover a step back over the year end and
  // February with and without a leap day.
  const struct {
    const char* now;
    std::string month;
    const char* spent;
  } cases[] = {
      {"2026-01-15T12:00:00Z", "2025-12", "-31"},
      {"2024-03-10T12:00:00Z", "2024-02", "-29"},
      {"2026-03-10T12:00:00Z", "2026-02", "-28"},
      {"2026-05-10T12:00:00Z", "2026-04", "-30"},
  };
  for (const auto& c : cases) {
    at(c.now);
    const std::string text = last_month_spending(rows({{c.month + "-05", "SHOP", c.spent}}));
    EXPECT_TRUE(text.starts_with("**Last Month's Summary** (" + c.month + ")\n")) << text;
    EXPECT_NE(text.find("- **Daily average:** $1.00\n"), std::string::npos) << c.now;
  }
}

TEST_F(PeriodAnswers, MonthKeyPieces) {
  // Every dash splits, and empty pieces are kept, so a key always yields at least one piece, even
  // when it is empty.
  EXPECT_EQ(split_month_key("2026-03"), (std::vector<std::string_view>{"2026", "03"}));
  EXPECT_EQ(split_month_key("2026"), (std::vector<std::string_view>{"2026"}));
  EXPECT_EQ(split_month_key("-03-"), (std::vector<std::string_view>{"", "03", ""}));
  EXPECT_EQ(split_month_key(""), (std::vector<std::string_view>{""}));

  // Odd keys still get a length. A missing or unreadable month, and month 0, count as January with
  // 31 days, while month 13 or a month of twenty digits gives 30, as does the year 99999. The year
  // 1900 is not a leap year, because a century must be divisible by 400.
  const struct {
    const char* key;
    unsigned days;
  } lengths[] = {{"2024-02", 29}, {"2026-02", 28}, {"2025-12", 31}, {"2026-04", 30}, {"1900-02", 28},
                 {"xxxx-02", 28},  // this year, 2026
                 {"2026-xx", 31},  // January
                 {"2026", 31},     {"2026-13", 30}, {"2026-0", 31}, {"99999-01", 30},
                 {"2026-18446744073709551615", 30}};
  for (const auto& c : lengths) EXPECT_EQ(month_length_of_key(c.key), c.days) << c.key;
}

TEST_F(PeriodAnswers, DateSelections) {
  // Dates are compared as plain text, never parsed, and these rows include one with a time and one
  // cut short to show what follows from that.
  const auto txs = rows({{"2026-03-16", "A", "-1"},
                         {"2026-03-15T10:00", "B", "-1"},
                         {"2026-03-15", "C", "-1"},
                         {"2026-03-1", "D", "-1"},
                         {"2026-03-12", "E", "-1"}});
  // Joining the one-letter descriptions checks which rows were selected and that they keep the
  // order of the list.
  const auto descriptions = [](const TransactionRefs& refs) {
    std::string out;
    for (const auto* tx : refs) out += tx->description.view();
    return out;
  };
  EXPECT_EQ(descriptions(transactions_on_date(txs, "2026-03-15")), "C");
  // Both ends belong to the range. "2026-03-15T10:00" sorts after "2026-03-15" and "2026-03-1"
  // sorts before "2026-03-12", so B and D are left out.
  EXPECT_EQ(descriptions(transactions_in_date_range(txs, "2026-03-12", "2026-03-15")), "CE");
  // With these two texts as the ends, D equals the lower one and B the upper one, and both come
  // in.
  EXPECT_EQ(descriptions(transactions_in_date_range(txs, "2026-03-1", "2026-03-15T10:00")), "BCDE");
}

TEST_F(PeriodAnswers, YesterdayIsTwentyFourHoursBack) {
  // New York leaves daylight saving at 02:00 on 2026-11-01: at 23:30 that day, 24
  // hours earlier was 00:30 of the same date.
  test::EnvVar tz{"TZ", "America/New_York"};
  // This is 23:30 on 2026-11-01 in New York, so today and yesterday name the same date.
  at("2026-11-02T04:30:00Z");
  EXPECT_EQ(yesterday_spending({}), "No transactions found for yesterday (2026-11-01).");
  EXPECT_EQ(today_spending({}), "No transactions found for today (2026-11-01).");
  // One hour later the date has changed, and 24 hours back is 01:30 on 2026-11-01, so yesterday is
  // again the day before today.
  at("2026-11-02T05:30:00Z");  // 00:30 on 2026-11-02
  EXPECT_EQ(yesterday_spending({}), "No transactions found for yesterday (2026-11-01).");
}

}  // namespace
}  // namespace kiru::questions
