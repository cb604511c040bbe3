/*
 * Pins the exact Markdown and the counting rules of the category answers. Tests build transactions
 * with the row helpers and pass the list straight to the handler, so no store is involved. The
 * month comes from the fixture's clock, which puts this month in March 2026 and last month in
 * February unless a test moves it. Negative amounts are spending; the golden texts show whole
 * answers, and the later tests isolate period words, empty results, list limits and rounding.
 */
#include "questions/category_answers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "answer_fixture.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::lines_starting;
using testing::repeated;
using testing::rows;

// The March rows cover what must not count: the positive refund, the unreadable "abc", and the
// excluded Income and Transfers & Fees. What counts is 4.50 + 12.00 for food, 80.00 for groceries
// and 20.00 without a category. The January row lies outside both months.
std::vector<store::CachedTransaction> category_fixture() {
  return rows({
      {"2026-03-14", "BLUE | BOTTLE", "-4.50", "Food & Dining"},
      {"2026-03-12", "CHIPOTLE", "-12.00", "Food & Dining"},
      {"2026-03-11", "REFUND CHIPOTLE", "12.00", "Food & Dining"},
      {"2026-03-10", "FRESH MARKET", "-80.00", "Groceries"},
      {"2026-03-09", "TO SAVINGS", "-500.00", "Transfers & Fees"},
      {"2026-03-08", "TARGET", "-20.00", ""},
      {"2026-03-07", "ODD", "abc", "Groceries"},
      {"2026-03-06", "TAX FIX", "-5.00", "Income"},
      {"2026-02-10", "OLIVE GARDEN", "-30.00", "Food & Dining"},
      {"2026-01-10", "OLDER", "-99.00", "Food & Dining"},
  });
}

using CategoryAnswers = AnswerTest;

TEST_F(CategoryAnswers, GoldenTexts) {
  const auto txs = category_fixture();
  EXPECT_EQ(category_spending(txs, "dining", std::nullopt),
            "**dining** \u2014 This Month\n\n"
            "| # | Date | Description | Amount |\n"
            "|---|------|-------------|--------|\n"
            "| 1 | 2026-03-14 | BLUE | BOTTLE | $4.50 |\n"
            "| 2 | 2026-03-12 | CHIPOTLE | $12.00 |\n"
            "\n**Total:** $16.50 (2 transactions)");
  // Uncategorised spending is part of the total, 80.00 + 16.50 + 20.00 = 116.50, and shares are
  // taken of that total: 80 / 116.50 is 68.7%. The table's shares therefore add up to less than
  // 100%.
  EXPECT_EQ(category_breakdown(txs, false),
            "**Spending by Category** (This Month)\n\n"
            "| Category | Amount | % of Total |\n"
            "|----------|--------|------------|\n"
            "| Groceries | $80.00 | 68.7% |\n"
            "| Food & Dining | $16.50 | 14.2% |\n"
            "\n$20.00 more has no category yet.\n"
            "\n**Total spending:** $116.50");
  EXPECT_EQ(category_breakdown(txs, true),
            "**Spending by Category** (Last Month)\n\n"
            "| Category | Amount | % of Total |\n"
            "|----------|--------|------------|\n"
            "| Food & Dining | $30.00 | 100.0% |\n"
            "\n**Total spending:** $30.00");
  // (16.50 - 30.00) / 30.00 is -45%; the arrow carries the sign and the number is printed without
  // it.
  EXPECT_EQ(category_comparison(txs, "Food & Dining"),
            "**Food & Dining** \u2014 This Month vs Last Month\n\n"
            "- **This month:** $16.50\n"
            "- **Last month:** $30.00\n"
            "- **Change:** \u2193 45.0%\n"
            "\n**This Month's Transactions** (2 total)\n\n"
            "| Date | Description | Amount |\n"
            "|------|-------------|--------|\n"
            "| 2026-03-14 | BLUE | BOTTLE | $4.50 |\n"
            "| 2026-03-12 | CHIPOTLE | $12.00 |\n");
}

// The period is trimmed and case-folded, then has to be "last month" or "last_month". Other words,
// a doubled inner space or no period at all fall back to this month.
TEST_F(CategoryAnswers, PeriodChoosesTheMonth) {
  const auto txs = category_fixture();
  const std::string last = "**Food & Dining** \u2014 Last Month\n\n";
  const std::string current = "**Food & Dining** \u2014 This Month\n\n";
  const struct {
    std::optional<std::string_view> period;
    const std::string& heading;
  } cases[] = {{" Last Month ", last},       {"LAST_MONTH", last},     {"last month", last},
               {"\tlast_month\n", last},     {"last week", current},   {"this month", current},
               {"last  month", current},     {std::nullopt, current}};
  for (const auto& c : cases) {
    EXPECT_TRUE(category_spending(txs, "Food & Dining", c.period).starts_with(c.heading)) << c.period.value_or("none");
  }
  EXPECT_TRUE(category_spending(txs, "Food & Dining", "last_month").ends_with("(1 transactions)"));

  // In January the previous month is December of the year before.
  at("2026-01-15T12:00:00Z");
  EXPECT_NE(category_spending(rows({{"2025-12-20", "DINER", "-8", "Food & Dining"}}), "food", "last_month")
                .find("| 1 | 2025-12-20 | DINER | $8.00 |"),
            std::string::npos);
}

TEST_F(CategoryAnswers, NoData) {
  const auto refunds_only = rows({{"2026-03-10", "REFUND", "5.00", "Food & Dining"}});
  EXPECT_EQ(category_spending(refunds_only, "Food & Dining", std::nullopt),
            "No Food & Dining spending found in this month.");
  EXPECT_EQ(category_spending({}, "Coffee & Cafes", "last_month"), "No Coffee & Cafes spending found in last month.");
  // A month with nothing but refunds or transfers counts as having no spending.
  EXPECT_EQ(category_breakdown(refunds_only, false), "No spending data found for this month.");
  EXPECT_EQ(category_breakdown(rows({{"2026-02-10", "TO SAVINGS", "-5", "Transfer"}}), true),
            "No spending data found for last month.");
  // Spending with no category yet is still spending.
  EXPECT_EQ(category_breakdown(rows({{"2026-02-10", "TO SAVINGS", "-5", "Transfer"}, {"2026-02-10", "X", "-5", ""}}),
                               true),
            "**Spending by Category** (Last Month)\n\n"
            "| Category | Amount | % of Total |\n"
            "|----------|--------|------------|\n"
            "\n$5.00 more has no category yet.\n"
            "\n**Total spending:** $5.00");
  // An empty category matches nothing, not even an empty question.
  EXPECT_EQ(category_spending(rows({{"2026-03-10", "X", "-5", ""}}), "", std::nullopt),
            "No  spending found in this month.");
  // Zero against zero is shown as no change, and the transaction table is left out when this month
  // has no spending to list.
  EXPECT_EQ(category_comparison({}, "Food & Dining"),
            "**Food & Dining** \u2014 This Month vs Last Month\n\n- **This month:** $0.00\n- **Last month:** $0.00\n"
            "- **Change:** \u2192 0.0%\n");
}

TEST_F(CategoryAnswers, ListLimits) {
  // The copies all have the id "tx1", because each is built by its own rows call, so these counts
  // also show that rows are not merged by id.
  const auto rows_25 = repeated({"2026-03-03", "LUNCH", "-2.00", "Food & Dining"}, 25);
  const std::string listed_25 = category_spending(rows_25, "Food & Dining", std::nullopt);
  EXPECT_EQ(lines_starting(listed_25, "| 25 |"), 1u);
  EXPECT_EQ(listed_25.find("more"), std::string::npos);

  auto rows_26 = rows_25;
  rows_26.push_back(rows_25.front());
  const std::string listed_26 = category_spending(rows_26, "Food & Dining", std::nullopt);
  EXPECT_EQ(lines_starting(listed_26, "| 26 |"), 0u);
  // The limit applies to the listed rows, not to the sum: 25 rows appear, the last one becomes "+1
  // more", and the total is 26 x 2.00 = 52.00.
  EXPECT_NE(listed_26.find("| 25 | 2026-03-03 | LUNCH | $2.00 |\n| | | ... +1 more | |\n\n**Total:** $52.00 (26 "),
            std::string::npos);

  const std::string compared = category_comparison(rows_26, "food");
  EXPECT_NE(compared.find("**This Month's Transactions** (26 total)"), std::string::npos);
  // The comparison stops at 20 rows, while its heading still counts all 26.
  EXPECT_EQ(lines_starting(compared, "| 2026-03-03 | LUNCH |"), 20u);
}

TEST_F(CategoryAnswers, BreakdownOfSixteenCategories) {
  std::vector<store::CachedTransaction> txs;
  for (int i = 1; i <= 16; ++i) {
    // Kind1 to Kind16 spend 1 to 16 dollars, 136 in all. Kind1 is the smallest, so it is the one
    // cut off by the limit of 15 table rows, yet its dollar stays in the total.
    txs.push_back(rows({{"2026-03-02", "SHOP", "-" + std::to_string(i), "Kind" + std::to_string(i)}}).front());
  }
  const std::string text = category_breakdown(txs, false);
  EXPECT_EQ(lines_starting(text, "| Kind"), 15u);
  // The closing bar matters: without it the search would also find Kind10 to Kind16.
  EXPECT_EQ(text.find("| Kind1 |"), std::string::npos);
  EXPECT_NE(text.find("| Kind2 | $2.00 | 1.5% |\n\n**Total spending:** $136.00"), std::string::npos);  // 2 of 136
}

TEST_F(CategoryAnswers, ChangeArrow) {
  // A change of 0.5% either way is flat and reported as 0; 0.6% is not. With 0 before, a positive
  // amount is a rise of 100% and a negative one is flat. Percentages are unsigned, so 0 after 100
  // is a fall of 100.
  const struct {
    double current;
    double previous;
    std::string_view arrow;
    double percent;
  } cases[] = {
      {100.5, 100, "\u2192", 0},  {99.5, 100, "\u2192", 0},  {100.6, 100, "\u2191", 0.6}, {0, 0, "\u2192", 0},
      {5, 0, "\u2191", 100},      {-5, 0, "\u2192", 0},      {0, 100, "\u2193", 100},     {150, 100, "\u2191", 50},
  };
  for (const auto& c : cases) {
    const Change change = change_arrow(c.current, c.previous);
    EXPECT_EQ(change.arrow, c.arrow) << c.current << " / " << c.previous;
    EXPECT_NEAR(change.percent, c.percent, 1e-9) << c.current << " / " << c.previous;
  }
}

TEST_F(CategoryAnswers, ExcludedCategories) {
  for (std::string_view name : EXCLUDED_CATEGORIES) EXPECT_TRUE(is_excluded_category(name)) << name;
  EXPECT_TRUE(is_excluded_category("Transfer"));
  // Exclusion compares the exact spelling, unlike category matching, which ignores case.
  EXPECT_FALSE(is_excluded_category("transfer"));
  EXPECT_FALSE(is_excluded_category("Food & Dining"));
}

}  // namespace
}  // namespace kiru::questions
