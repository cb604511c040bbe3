/*
 * Pins the Markdown answers about accounts, income, cash flow and refunds that are built from a
 * list of cached transactions. The sign of an amount decides its side: positive is money in,
 * negative is spending. Each answer picks its own window from the same rows: the account overview
 * takes them all, the monthly answers take the current month, and refunds look back 90 days. The
 * windows depend on the fixture's clock, which stands in mid-March 2026 unless a test moves it
 * with at(). The golden test compares whole texts, and most others look for the fragment they are
 * about.
 */
#include "questions/account_answers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answer_fixture.h"
#include "questions/period_answers.h"
#include "questions/trend_answers.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::lines_starting;
using testing::repeated;
using testing::rows;

// Two accounts (five and fourteen characters), a pay cheque, refunds (one without
// category) and spending this month, one row last month, one credit in January.
std::vector<store::CachedTransaction> account_fixture() {
  // The fields are date, description, amount, category and account; other tests leave trailing
  // ones out. The February and January rows are there to be dropped by the monthly answers.
  return rows({
      {"2026-03-14", "PAYROLL ACME", "2500.00", "Income", "chk_0123456789"},
      {"2026-03-12", "AMAZON REFUND", "25.50", "Shopping", "abcde"},
      {"2026-03-10", "FRESH MARKET", "-120.25", "Groceries", "chk_0123456789"},
      {"2026-03-05", "OAK APARTMENTS", "-1200.00", "Housing", "abcde"},
      {"2026-03-01", "ATM REBATE", "2.00", "", "abcde"},
      {"2026-02-20", "CAFE | BAR", "-4.75", "", "abcde"},
      {"2026-01-10", "OLD CREDIT", "10.00", "Shopping", "abcde"},
  });
}

using AccountAnswers = AnswerTest;

TEST_F(AccountAnswers, GoldenTexts) {
  const auto txs = account_fixture();
  // For abcde, income is 25.50 + 2.00 + 10.00 = 37.50 and expenses are 1200.00 + 4.75 = 1204.75
  // over all months. The larger spender comes first, although the other account has more income.
  // Long ids are cut to their last eight characters.
  EXPECT_EQ(account_overview(txs),
            "**Account Overview** (2 accounts)\n\n"
            "| Account ID | Income | Expenses | Transactions | Last Activity |\n"
            "|------------|--------|----------|--------------|---------------|\n"
            "| ...abcde | $37.50 | $1204.75 | 5 | 2026-03-12 |\n"
            "| ...23456789 | $2500.00 | $120.25 | 2 | 2026-03-14 |\n"
            "\n**Totals:** Income $2537.50 \u00b7 Expenses $1325.00 \u00b7 Net $1212.50");
  // Only March counts, so the 4.75 from February is missing: 1200.00 of 1320.25 is 90.9%. Unlike
  // the overview, this table shows a short id without leading dots.
  EXPECT_EQ(spending_by_account(txs),
            "**Spending by Account** (This Month)\n\n"
            "| Account | Spending | % of Total |\n"
            "|---------|---------|------------|\n"
            "| abcde | $1200.00 | 90.9% |\n"
            "| ...23456789 | $120.25 | 9.1% |\n"
            "\n**Total:** $1320.25");
  // Refunds count as deposits here: 2500.00 + 25.50 + 2.00 = 2527.50. An empty category is shown
  // as a dash.
  EXPECT_EQ(income_summary(txs),
            "**Income & Deposits** (This Month)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-14 | PAYROLL ACME | +$2500.00 | Income |\n"
            "| 2 | 2026-03-12 | AMAZON REFUND | +$25.50 | Shopping |\n"
            "| 3 | 2026-03-01 | ATM REBATE | +$2.00 | \u2014 |\n"
            "\n**Total income:** $2527.50 (3 deposits)");
  // Net is 2527.50 - 1320.25 = 1207.25, and the savings rate is that net over income, 47.8%.
  EXPECT_EQ(cash_flow(txs),
            "**Cash Flow** (This Month)\n\n"
            "- **Income:** +$2527.50\n"
            "- **Expenses:** -$1320.25\n"
            "- **Net flow:** +$1207.25\n"
            "- **Savings rate:** 47.8%\n");
  // The pay cheque is left out, while the January credit is in because this window is 90 days and
  // not the month.
  EXPECT_EQ(refunds(txs),
            "**Refunds & Credits** (Last 90 Days)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-12 | AMAZON REFUND | +$25.50 | Shopping |\n"
            "| 2 | 2026-03-01 | ATM REBATE | +$2.00 | \u2014 |\n"
            "| 3 | 2026-01-10 | OLD CREDIT | +$10.00 | Shopping |\n"
            "\n**Total refunded:** $37.50 (3 credits)");
}

TEST_F(AccountAnswers, NoTransactions) {
  EXPECT_EQ(account_overview({}), "No account data available.");
  EXPECT_EQ(spending_by_account({}), "No spending data found by account this month.");
  EXPECT_EQ(income_summary({}), "No income or deposits found this month.");
  EXPECT_EQ(refunds({}), "No refunds or credits found in the last 90 days.");
  // Cash flow has no "nothing found" text. Without income the savings rate would divide by zero,
  // so its line is left out. The minus before the expenses belongs to the line and stays even at
  // zero.
  EXPECT_EQ(cash_flow({}),
            "**Cash Flow** (This Month)\n\n- **Income:** +$0.00\n- **Expenses:** -$0.00\n- **Net flow:** +$0.00\n");
}

TEST_F(AccountAnswers, FourteenCharacterIdsAreCutByCharacters) {
  // Eight characters of the tail are 16 bytes here.
  const auto txs = rows({{"2026-03-02", "SHOP", "-5", "Shopping", "abcdef\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"}});
  // The id has 14 characters but 22 bytes. Cutting by bytes would keep only four of the eight
  // accented letters.
  EXPECT_NE(account_overview(txs).find("| ...\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 |"), std::string::npos);
  EXPECT_NE(spending_by_account(txs).find("| ...\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 |"),
            std::string::npos);
}

TEST_F(AccountAnswers, UnreadableAmountsOnlyRaiseTheCount) {
  // "0" is readable but neither income nor spending. The rest do not parse: a leading space or a
  // dollar sign is not stripped, and "nan" must not get into the sums.
  for (const char* amount : {"0", "abc", "nan", " 5", "$5"}) {
    const auto txs = rows({{"2026-03-10", "ODD", amount, "Shopping", "acc1"}});
    // The row still counts as a transaction and still sets the last activity date.
    EXPECT_NE(account_overview(txs).find("| ...acc1 | $0.00 | $0.00 | 1 | 2026-03-10 |"), std::string::npos) << amount;
    EXPECT_EQ(income_summary(txs), "No income or deposits found this month.") << amount;
    EXPECT_EQ(refunds(txs), "No refunds or credits found in the last 90 days.") << amount;
    EXPECT_EQ(spending_by_account(txs), "No spending data found by account this month.") << amount;
    EXPECT_NE(cash_flow(txs).find("- **Expenses:** -$0.00\n- **Net flow:** +$0.00\n"), std::string::npos) << amount;
  }
}

TEST_F(AccountAnswers, ListsStopAtTwentyRowsButCountAll) {
  const auto deposits = repeated({"2026-03-03", "DEPOSIT", "10.00", "Other"}, 25);
  const std::string income = income_summary(deposits);
  EXPECT_EQ(lines_starting(income, "| 20 |"), 1u);
  EXPECT_EQ(lines_starting(income, "| 21 |"), 0u);
  // The two lists differ on purpose of this check: income stops at row 20 without a word, while
  // refunds add a line for the 25 - 20 = 5 rows left out. Both totals cover all 25, or $250.00.
  EXPECT_EQ(income.find("more"), std::string::npos);
  EXPECT_TRUE(income.ends_with("\n**Total income:** $250.00 (25 deposits)"));

  const std::string credits = refunds(deposits);
  EXPECT_EQ(lines_starting(credits, "| 21 |"), 0u);
  EXPECT_NE(credits.find("| 20 | 2026-03-03 | DEPOSIT | +$10.00 | Other |\n| | | ... +5 more | | |\n\n**Total"),
            std::string::npos);
  EXPECT_TRUE(credits.ends_with("\n**Total refunded:** $250.00 (25 credits)"));
}

TEST_F(AccountAnswers, PayIsIncomeButNoRefund) {
  // Pay is recognised by a category that contains "income" or by payroll, salary or direct deposit
  // wording in the description, in either letter case. One match is enough, as the rows with
  // category "Other" show.
  const struct {
    const char* description;
    const char* category;
  } cases[] = {{"BONUS", "Income"},       {"BONUS", "Other income"}, {"ACME PAYROLL", "Other"},
               {"Salary March", "Other"}, {"DIRECT DEP ACME", "Other"}};
  for (const auto& c : cases) {
    const auto txs = rows({{"2026-03-10", c.description, "100.00", c.category}});
    EXPECT_EQ(refunds(txs), "No refunds or credits found in the last 90 days.") << c.description;
    EXPECT_NE(income_summary(txs).find("(1 deposits)"), std::string::npos) << c.description;
    EXPECT_NE(cash_flow(txs).find("- **Income:** +$100.00\n"), std::string::npos) << c.description;
  }
}

TEST_F(AccountAnswers, RefundWindowStartsOnTheCutoffDay) {
  // 2026-03-15T12:00Z minus 7,776,000 seconds is 2025-12-15T12:00Z.
  const auto txs = rows({{"2025-12-15", "ON CUTOFF", "5.00", "Shopping"}, {"2025-12-14", "DAY BEFORE", "7.00", "Shopping"}});
  const std::string text = refunds(txs);
  // Whole dates are compared, so the cutoff day counts in full although the cutoff itself falls at
  // noon.
  EXPECT_NE(text.find("ON CUTOFF"), std::string::npos);
  EXPECT_EQ(text.find("DAY BEFORE"), std::string::npos);

  // The cutoff is a local date: at 20:00 UTC it is already the next day in Tokyo.
  test::EnvVar tz{"TZ", "Asia/Tokyo"};
  // In Tokyo this is 05:00 on 16 March, and 90 days earlier is 16 December. A UTC cutoff would be
  // 15 December and would let the second row in.
  at("2026-03-15T20:00:00Z");
  const std::string tokyo = refunds(rows({{"2025-12-16", "LOCAL CUTOFF", "5.00"}, {"2025-12-15", "UTC CUTOFF", "7.00"}}));
  EXPECT_NE(tokyo.find("LOCAL CUTOFF"), std::string::npos);
  EXPECT_EQ(tokyo.find("UTC CUTOFF"), std::string::npos);
}

TEST_F(AccountAnswers, NetFlowAndSavingsRate) {
  // The rate is (income - spent) / income. 100 in and 300 out give -200%. 1 in and 20000 out would
  // give -1999900%, which is held at -999.0%.
  const struct {
    const char* spent;
    const char* income;
    const char* net_line;
    const char* rate_line;
  } cases[] = {
      {"-300", "100", "- **Net flow:** -$200.00\n", "- **Savings rate:** -200.0%\n"},
      {"-20000", "1", "- **Net flow:** -$19999.00\n", "- **Savings rate:** -999.0%\n"},
      {"-25", "100", "- **Net flow:** +$75.00\n", "- **Savings rate:** 75.0%\n"},
  };
  for (const auto& c : cases) {
    const std::string text = cash_flow(rows({{"2026-03-02", "OUT", c.spent}, {"2026-03-01", "IN", c.income}}));
    EXPECT_NE(text.find(c.net_line), std::string::npos) << c.spent;
    EXPECT_TRUE(text.ends_with(c.rate_line)) << text;
  }
}

TEST_F(AccountAnswers, NegativeNetAndAllSpendingAccount) {
  const auto txs = rows({{"2026-03-02", "SHOP", "-12.50", "Shopping", "acc1"}});
  const std::string text = account_overview(txs);
  EXPECT_NE(text.find("| ...acc1 | $0.00 | $12.50 | 1 | 2026-03-02 |"), std::string::npos);
  // The overview writes a negative net with the sign after the dollar, whereas cash flow puts it
  // before, as in -$200.00.
  EXPECT_TRUE(text.ends_with("Net $-12.50"));
}

TEST_F(AccountAnswers, EqualTotalsKeepFirstSeenOrder) {
  // The two accounts with 10 each stand around the bigger one, so the sort has to move "biggest"
  // to the front and still keep "first" ahead of "second".
  const auto txs = rows({{"2026-03-05", "A", "-10", "", "first"},
                         {"2026-03-04", "B", "-30", "", "biggest"},
                         {"2026-03-03", "C", "-10", "", "second"}});
  const std::string overview = account_overview(txs);
  EXPECT_LT(overview.find("...biggest"), overview.find("...first"));
  EXPECT_LT(overview.find("...first"), overview.find("...second"));
  const std::string by_account = spending_by_account(txs);
  EXPECT_LT(by_account.find("| biggest |"), by_account.find("| first |"));
  EXPECT_LT(by_account.find("| first |"), by_account.find("| second |"));
}

}  // namespace
}  // namespace kiru::questions

namespace kiru::questions {
namespace {

// Money between the user's own accounts (both sides typed "transfer" by the
// loader) is neither spending nor income in any total; the rows stay listed.
TEST_F(AccountAnswers, OwnTransfersCountInNoTotal) {
  auto txs = rows({{"2026-03-14", "PAYROLL ACME", "2500.00", "Income"},
                   {"2026-03-12", "CORNER CAFE", "-20.00", "Food & Dining"},
                   {"2026-03-10", "HARBOR CU VISA DES:EPAYMENT", "-900.00", "Uncategorized", "chk"},
                   {"2026-03-11", "AUTOMATIC PAYMENT - THANK YOU", "900.00", "Income", "card"}});
  // The type is set by index after the rows are built, so the order of the rows above matters: 2
  // is the paying side and 3 the receiving side.
  txs[2].tx_type = "transfer";
  txs[3].tx_type = "transfer";
  // Both 900.00 rows are from this month, yet net is 2500.00 - 20.00 = 2480.00. The receiving side
  // is left out despite its category "Income".
  EXPECT_EQ(cash_flow(txs),
            "**Cash Flow** (This Month)\n\n"
            "- **Income:** +$2500.00\n"
            "- **Expenses:** -$20.00\n"
            "- **Net flow:** +$2480.00\n"
            "- **Savings rate:** 99.2%\n");
  EXPECT_TRUE(income_summary(txs).ends_with("**Total income:** $2500.00 (1 deposits)"));
  EXPECT_EQ(refunds(txs).find("THANK YOU"), std::string::npos);
  EXPECT_NE(this_month_spending(txs).find("- **Total spent:** $20.00\n- **Total income:** $2500.00\n"),
            std::string::npos);
  EXPECT_NE(month_comparison(txs).find("$20.00"), std::string::npos);
  // 920.00 is 20.00 + 900.00, the figure that would appear if the transfer were counted as
  // spending.
  EXPECT_EQ(month_comparison(txs).find("$920.00"), std::string::npos);
}

}  // namespace
}  // namespace kiru::questions
