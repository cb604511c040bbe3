/*
 * Checks the two searches over transactions, merchant_search and search_transactions, by comparing
 * their finished text. They differ in what they look at and in what they add up: the first finds
 * merchant overrides but not categories and totals only spending, while the second finds
 * categories but not overrides and totals amounts without their sign. Both list at most thirty
 * rows. The expected periods take March 2026 as the current month.
 */
#include "questions/search_answers.h"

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

using SearchAnswers = AnswerTest;

// The rows are deliberately out of date order, with a refund for each of two merchants and one row
// without a category.
std::vector<store::CachedTransaction> search_fixture() {
  auto txs = rows({
      {"2026-03-02", "SQ STARBUCKS 123", "-5.75", "Coffee"},
      {"2026-03-14", "STARBUCKS REFUND", "2.00", ""},
      {"2026-02-20", "SQ STARBUCKS 456", "-4.25", "Coffee"},
      {"2026-03-10", "AMAZON MKTP US", "-75.00", "Shopping"},
      {"2026-03-09", "AMAZON REFUND", "50.00", "Shopping"},
      {"2026-03-08", "CARD 0042", "-50.00", "Groceries"},
  });
  // Set by index after the rows are built, so a row inserted above CARD 0042 would give the
  // override to the wrong one. The name occurs nowhere in the description, so a match on it can
  // come only from the override.
  txs[5].merchant_override = "Trader Joe's";
  return txs;
}

// The total is $5.75 + $4.25 = $10.00. The heading repeats the name as the caller typed it, and a
// missing category is shown as a dash.
TEST_F(SearchAnswers, MerchantSearchGolden) {
  // Re-sorted newest first; the refund counts as a row but not as spending.
  EXPECT_EQ(merchant_search(search_fixture(), "Starbucks", std::nullopt),
            "**Transactions: Starbucks** (3 found)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-14 | STARBUCKS REFUND | +$2.00 | \u2014 |\n"
            "| 2 | 2026-03-02 | SQ STARBUCKS 123 | -$5.75 | Coffee |\n"
            "| 3 | 2026-02-20 | SQ STARBUCKS 456 | -$4.25 | Coffee |\n"
            "\n**Total:** $10.00 across 3 transactions");
  // Spaces and capitals around the period do not matter: " Last Month " keeps only the February
  // row.
  EXPECT_EQ(merchant_search(search_fixture(), "starbucks", " Last Month "),
            "**Transactions: starbucks** (Last Month, 1 found)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-02-20 | SQ STARBUCKS 456 | -$4.25 | Coffee |\n"
            "\n**Total:** $4.25 across 1 transactions");
}

TEST_F(SearchAnswers, MerchantSearchPasses) {
  const auto txs = search_fixture();
  // THIS_MONTH is accepted in capitals with an underscore and keeps the two March rows. "last
  // week" does not narrow this search: all three rows are found and the heading names no period.
  // An empty merchant matches every row, so last_month alone leaves the single February one.
  const struct {
    const char* merchant;
    std::optional<std::string_view> period;
    const char* start;
  } cases[] = {
      {"starbuks", std::nullopt, "**Transactions: starbuks** (3 found)"},       // the typo pass
      {"trader joe", std::nullopt, "**Transactions: trader joe** (1 found)"},   // the override
      {"groceries", std::nullopt, "No transactions found for \"groceries\"."},  // category is not searched
      {"starbucks", "THIS_MONTH", "**Transactions: starbucks** (This Month, 2 found)"},
      {"starbucks", "last week", "**Transactions: starbucks** (3 found)"},
      {"zzzzqqq", "this month", "No transactions found for \"zzzzqqq\" in this month."},
      {"", "last_month", "**Transactions: ** (Last Month, 1 found)"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(merchant_search(txs, c.merchant, c.period).starts_with(c.start))
        << c.merchant << ": " << merchant_search(txs, c.merchant, c.period);
  }
  // Money coming in is never spending, so three refunds are counted as rows and add nothing to the
  // total.
  const auto refunds = repeated({"2026-03-03", "SHOP REFUND", "1.00"}, 3);
  EXPECT_TRUE(merchant_search(refunds, "shop", std::nullopt).ends_with("**Total:** $0.00 across 3 transactions"));
}

// The cut affects the listing only. With 31 rows the table stops at number 30 and a "+1 more" line
// follows, but the footer still counts 31.
TEST_F(SearchAnswers, ThirtyRowLimit) {
  const std::string thirty_one = merchant_search(repeated({"2026-03-03", "SHOP", "-1"}, 31), "shop", std::nullopt);
  EXPECT_EQ(lines_starting(thirty_one, "| 31 |"), 0u);
  EXPECT_NE(thirty_one.find("| 30 | 2026-03-03 | SHOP | -$1.00 | \u2014 |\n| | | ... +1 more | | |\n\n"), std::string::npos);
  EXPECT_TRUE(thirty_one.ends_with("across 31 transactions"));
  // Exactly 30 rows fit, so no "more" line may appear.
  EXPECT_EQ(merchant_search(repeated({"2026-03-03", "SHOP", "-1"}, 30), "shop", std::nullopt).find("more"),
            std::string::npos);
  // With neither a query nor a minimum every row matches, and the same limit applies.
  const std::string all = search_transactions(repeated({"2026-03-03", "SHOP", "-1"}, 31), std::nullopt, std::nullopt);
  EXPECT_TRUE(all.starts_with("**Search Results** \u2014 31 found\n\n"));
  EXPECT_NE(all.find("| | | ... +1 more | | |\n"), std::string::npos);
}

TEST_F(SearchAnswers, SearchTransactions) {
  const auto txs = search_fixture();
  // The refund is added, not taken off: $75.00 + $50.00 = $125.00.
  EXPECT_EQ(search_transactions(txs, "Amazon", std::nullopt),
            "**Search Results** for \"Amazon\" \u2014 2 found\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-10 | AMAZON MKTP US | -$75.00 | Shopping |\n"
            "| 2 | 2026-03-09 | AMAZON REFUND | +$50.00 | Shopping |\n"
            "\n**Total:** $125.00");
  // The minimum is compared with the amount without its sign and includes the bound itself, so
  // +$50.00 and -$50.00 both stay and the total is $175.00.
  EXPECT_EQ(search_transactions(txs, std::nullopt, 50.0),
            "**Search Results** (over $50.00) \u2014 3 found\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-10 | AMAZON MKTP US | -$75.00 | Shopping |\n"
            "| 2 | 2026-03-09 | AMAZON REFUND | +$50.00 | Shopping |\n"
            "| 3 | 2026-03-08 | CARD 0042 | -$50.00 | Groceries |\n"
            "\n**Total:** $175.00");
  // Query and minimum must both hold; the $50.00 Amazon refund drops out at 60.
  EXPECT_TRUE(search_transactions(txs, "amazon", 60.0)
                  .starts_with("**Search Results** for \"amazon\" (over $60.00) \u2014 1 found\n\n"));
  // Matches through the category, in any case of letters.
  EXPECT_TRUE(search_transactions(txs, "GROCER", std::nullopt).starts_with("**Search Results** for \"GROCER\" \u2014 1"));
  EXPECT_EQ(search_transactions(txs, "x", 20.0), "No transactions found matching \"x\" over $20.00.");
  // The override "Trader Joe's" is not searched here, although merchant_search finds it.
  EXPECT_EQ(search_transactions(txs, "trader", std::nullopt), "No transactions found matching \"trader\".");
  EXPECT_EQ(search_transactions(txs, std::nullopt, 1000.0), "No transactions found over $1000.00.");
  // Without filters the message ends after "found", with no query or amount added.
  EXPECT_EQ(search_transactions({}, std::nullopt, std::nullopt), "No transactions found.");
}

}  // namespace
}  // namespace kiru::questions
