/*
 * Checks the answers built from merchants and single charges: top merchants, small charges,
 * largest purchases, recurring bills and possible duplicates. Rows go in as lists of transactions
 * and markdown text comes out, so the tests compare whole texts, line counts or endings. Amounts
 * are negative for money out, and the month answers count from the day the fixture sets, in March
 * 2026. Row limits are tested by going past them and looking at the last row, the note on what was
 * left out and the total. Two answers are also compared with a second way of getting them: kept
 * merchant keys with a fresh pass, and duplicate pairs with a scan of all pairs.
 */
#include "questions/merchant_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analytics/merchant_key.h"
#include "answer_fixture.h"
#include "common/numbers.h"
#include "common/time.h"

namespace kiru::questions {
namespace {

using testing::AnswerTest;
using testing::lines_starting;
using testing::repeated;
using testing::rows;

using MerchantAnswers = AnswerTest;

std::string two_digit(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

TEST_F(MerchantAnswers, TopMerchantsGroupByKey) {
  // The three spellings share one key, since case, commas and repeated blanks do not count, and
  // the name shown is that of the group's first row. Its total is 5.00 + 4.00 = $9.00 from 2
  // charges, with the refund left out of both figures. The February row of SHELL OIL is outside
  // the month, so its total stays at $40.00.
  const auto txs = rows({
      {"2026-03-14", "Blue  Bottle, Coffee", "-5.00", "Food & Dining"},
      {"2026-03-12", "BLUE BOTTLE COFFEE", "3.00", "Food & Dining"},  // a refund is not subtracted
      {"2026-03-10", "blue bottle coffee", "-4.00", "Food & Dining"},
      {"2026-03-09", "SHELL OIL", "-40.00", "Transportation"},
      {"2026-02-10", "SHELL OIL", "-99.00", "Transportation"},
  });
  EXPECT_EQ(top_merchants(txs),
            "**Top Merchants** (This Month)\n\n"
            "| # | Merchant | Total | Transactions |\n"
            "|---|----------|-------|--------------|\n"
            "| 1 | SHELL OIL | $40.00 | 1 |\n"
            "| 2 | Blue  Bottle, Coffee | $9.00 | 2 |\n");
  EXPECT_EQ(top_merchants({}), "No spending data found for this month.");

  std::vector<store::CachedTransaction> sixteen;
  // The names run from SHOP B with $1 to SHOP Q with $16. Fifteen places are shown, largest first,
  // so SHOP B falls off the end and SHOP C with $2 takes place 15.
  for (int i = 1; i <= 16; ++i) {
    sixteen.push_back(rows({{"2026-03-02", "SHOP " + std::string(1, static_cast<char>('A' + i)), "-" + std::to_string(i)}}).front());
  }
  const std::string text = top_merchants(sixteen);
  EXPECT_EQ(lines_starting(text, "| 15 | SHOP C | $2.00 | 1 |"), 1u);
  EXPECT_EQ(text.find("SHOP B"), std::string::npos);
  EXPECT_TRUE(text.ends_with("| 15 | SHOP C | $2.00 | 1 |\n"));
}

TEST_F(MerchantAnswers, SmallCharges) {
  // The limit itself is not under the limit, so FIVE is left out. Money in and the February row
  // are left out too, and the rest is listed from the smallest amount up, not by date.
  const auto txs = rows({
      {"2026-03-14", "FIVE", "-5.00", "Shopping"},
      {"2026-03-13", "ALMOST FIVE", "-4.99", ""},
      {"2026-03-12", "ONE", "-1.00", "Food & Dining"},
      {"2026-03-11", "REFUND", "1.00", "Shopping"},
      {"2026-02-11", "OLD", "-1.00", "Shopping"},
  });
  EXPECT_EQ(small_charges(txs, 5),
            "**Small Charges Under $5.00** (This Month)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-12 | ONE | $1.00 | Food & Dining |\n"
            "| 2 | 2026-03-13 | ALMOST FIVE | $4.99 | \u2014 |\n"
            "\n**Total:** $5.99 across 2 small charges");
  // A limit of zero or less is no error; it matches nothing and is repeated in the text.
  EXPECT_EQ(small_charges(txs, 0), "No charges under $0.00 found this month.");
  EXPECT_EQ(small_charges(txs, -2), "No charges under $-2.00 found this month.");

  // Thirty rows are listed and a line tells how many more there are, while the total still covers
  // all 31 charges.
  const std::string many = small_charges(repeated({"2026-03-03", "GUM", "-1.00", "Shopping"}, 31), 5);
  EXPECT_EQ(lines_starting(many, "| 30 |"), 1u);
  EXPECT_EQ(lines_starting(many, "| 31 |"), 0u);
  EXPECT_NE(many.find("| 30 | 2026-03-03 | GUM | $1.00 | Shopping |\n| | | ... +1 more | | |\n\n"), std::string::npos);
  EXPECT_TRUE(many.ends_with("**Total:** $31.00 across 31 small charges"));
}

TEST_F(MerchantAnswers, LargestPurchases) {
  // Income is no purchase, so the 900.00 of PAY is not listed. SOFA lies outside the month and
  // appears, in first place, only when the second argument asks for all time.
  const auto txs = rows({
      {"2026-03-14", "TV", "-500.00", "Shopping"},
      {"2026-03-10", "LAMP", "-50.00", ""},
      {"2026-03-09", "PAY", "900.00", "Income"},
      {"2025-11-10", "SOFA", "-900.00", "Home"},
  });
  EXPECT_EQ(largest_purchases(txs, false),
            "**Largest Purchases** (This Month)\n\n"
            "| # | Date | Description | Amount | Category |\n"
            "|---|------|-------------|--------|----------|\n"
            "| 1 | 2026-03-14 | TV | $500.00 | Shopping |\n"
            "| 2 | 2026-03-10 | LAMP | $50.00 | \u2014 |\n");
  EXPECT_TRUE(largest_purchases(txs, true).starts_with("**Largest Purchases** (All Time)\n\n"));
  EXPECT_NE(largest_purchases(txs, true).find("| 1 | 2025-11-10 | SOFA | $900.00 | Home |\n"), std::string::npos);
  EXPECT_EQ(largest_purchases(rows({{"2026-02-01", "OLD", "-5"}}), false), "No purchases found (this month).");
  EXPECT_EQ(largest_purchases({}, true), "No purchases found (all time).");
  // The list stops at ten rows and, unlike small charges, adds no line about the rest.
  const std::string twelve = largest_purchases(repeated({"2026-03-03", "X", "-1"}, 12), false);
  EXPECT_EQ(lines_starting(twelve, "| 10 |"), 1u);
  EXPECT_EQ(lines_starting(twelve, "| 11 |"), 0u);
  EXPECT_TRUE(twelve.ends_with("| 10 | 2026-03-03 | X | $1.00 | \u2014 |\n"));
}

// A bill comes back at a steady cadence and amount and is a bill: rent, a utility,
// a subscription; not groceries or a restaurant visited every week, not money
// moved to savings, not a purchase made twice.
TEST_F(MerchantAnswers, RecurringBills) {
  // The lookup knows only keys that start with NETFLIX. For other keys it returns nothing, so rent
  // and water must be recognised from their rows alone.
  const analytics::RecurringProfileLookup netflix = [](std::string_view key) -> std::optional<analytics::RecurringProfile> {
    if (!key.starts_with("NETFLIX")) return std::nullopt;
    analytics::RecurringProfile p;
    p.display_name = "Netflix";
    p.display_category = "Entertainment";
    p.merchant_type = "subscription";
    p.has_recurring_product = true;
    p.first_product_cancellable = true;
    return p;
  };
  std::vector<store::CachedTransaction> txs;
  const auto add = [&txs](const std::string& date, const char* description, const char* amount, const char* category) {
    txs.push_back(rows({{date, description, amount, category}}).front());
  };
  // Each month adds one row of rent, a savings transfer, a subscription and a utility, so all four
  // look equally regular and only what they are can tell them apart.
  for (const char* month : {"2026-03", "2026-02", "2026-01", "2025-12"}) {
    const std::string m(month);
    add(m + "-01", "OAKRIDGE PROPERTY MGMT WEB PMT", "-1650.00", "");
    add(m + "-03", "ONLINE TRANSFER TO SAV XXXXXX8812", "-500.00", "");
    add(m + "-04", "NETFLIX.COM", "-15.49", "Entertainment");
    // One month differs, so the estimate has to be an average: (3 * 48.75 + 61.20) / 4 = 51.8625,
    // shown as 51.86 in the sum below.
    add(m + "-10", "CITY WATER UTILITY", m == "2026-02" ? "-61.20" : "-48.75", "Utilities & Phone");
  }
  // Twelve weekly visits, from 2025-12-20 to 2026-03-07, are as steady as a bill in both date and
  // amount, yet neither the grocer nor the restaurant may be listed.
  for (int week = 0; week < 12; ++week) {
    const std::string day = time::format_ymd(time::civil_from_days(time::days_from_civil(*time::parse_ymd("2025-12-20")) + 7 * week));
    add(day, "SAFEWAY #1234", week % 2 == 0 ? "-52.10" : "-48.30", "Groceries");
    add(day, "CHIPOTLE 0817", "-12.50", "Food & Dining");
  }
  // Two equal charges ten days apart are the purchase made twice.
  add("2026-02-20", "BEST BUY", "-999.00", "Shopping");
  add("2026-03-02", "BEST BUY", "-999.00", "Shopping");
  // The rows were added merchant by merchant and are put newest first here. Dates written as year,
  // month and day sort correctly as text.
  std::sort(txs.begin(), txs.end(), [](const auto& a, const auto& b) { return a.date.view() > b.date.view(); });

  const std::string text = recurring_bills_with(txs, netflix);
  EXPECT_TRUE(text.starts_with("**Recurring Bills & Charges**\n\n| Bill | Est. Amount | Last Charged |\n"
                               "|------|------------|-------------|\n| OAKRIDGE PROPERTY MGMT"))
      << text;
  // The rule under the header starts with "|-", so it is not among the lines counted here.
  EXPECT_EQ(lines_starting(text, "| "), 4u) << text;  // the header and three bills
  EXPECT_EQ(lines_starting(text, "| Netflix | $15.49 | 2026-03-04 |"), 1u) << text;
  EXPECT_EQ(lines_starting(text, "| CITY WATER"), 1u) << text;
  EXPECT_TRUE(text.ends_with("**Estimated monthly total:** $1717.35")) << text;  // 1650 + 51.86 + 15.49
  EXPECT_EQ(recurring_bills_with(rows({{"2026-03-01", "ONCE", "-5"}}), netflix),
            "No recurring bills detected in your transaction history.");

  // Twenty-five monthly bills of $1 to $25 go past the limit of twenty rows. The smallest five are
  // dropped, the largest of them being CITY POWER EX with $5.
  std::vector<store::CachedTransaction> bills;
  for (int i = 0; i < 25; ++i) {
    const std::string name = std::string("CITY POWER ") + static_cast<char>('A' + i) + "X";
    for (const char* date : {"2026-03-02", "2026-02-02", "2026-01-02"}) {
      bills.push_back(rows({{date, name, "-" + std::to_string(i + 1), "Utilities & Phone"}}).front());
    }
  }
  const std::string many = recurring_bills_with(bills, netflix);
  EXPECT_EQ(lines_starting(many, "| CITY POWER "), 20u);
  EXPECT_EQ(many.find("| CITY POWER EX |"), std::string::npos);
  // The total adds only the twenty bills shown; all 25 would come to $325.00.
  EXPECT_TRUE(many.ends_with("**Estimated monthly total:** $310.00"));  // 6 + ... + 25
}

// Over a kept list the merchant keys kept with it give the answers a fresh pass
// gives, call after call; a span that is no kept list is cleaned afresh.
TEST_F(MerchantAnswers, KeptMerchantKeysAnswerLikeAFreshPass) {
  const auto list = std::make_shared<const std::vector<store::CachedTransaction>>(rows({
      {"2026-03-14", "NETFLIX.COM 866-579", "-15.49", "Entertainment"},
      {"2026-03-13", "SQ *BLUE BOTTLE 123", "-4.50", "Food & Dining"},
      {"2026-03-12", "SQ *BLUE BOTTLE 123", "-4.50", "Food & Dining"},
      {"2026-03-11", "REFUND BLUE BOTTLE", "4.50", "Food & Dining"},
      {"2026-02-14", "NETFLIX.COM 866-579", "-15.49", "Entertainment"},
      {"2026-02-10", "CITY RENT ACH", "-1850.00", "Housing"},
      {"2026-01-10", "CITY RENT ACH", "-1850.00", "Housing"},
  }));
  // The copy holds equal rows in memory of its own, so answers from it cannot use what is kept
  // with the list.
  const std::vector<store::CachedTransaction> copy = *list;
  // This span points into the kept list but starts at its second row. Keys looked up by position
  // in the whole list would be off by one here.
  const std::span<const store::CachedTransaction> part(list->data() + 1, list->size() - 1);
  const std::vector<store::CachedTransaction> part_copy(part.begin(), part.end());
  const QuestionRows kept(list);
  // The second round asks again once the first has had the chance to fill what is kept, so both
  // the first use and a later one are compared.
  for (int call = 0; call < 2; ++call) {
    EXPECT_EQ(recurring_bills(kept), recurring_bills(copy)) << call;
    EXPECT_EQ(duplicate_charges(kept), duplicate_charges(copy)) << call;
  }
  EXPECT_EQ(recurring_bills(part), recurring_bills(part_copy));
  EXPECT_EQ(duplicate_charges(part), duplicate_charges(part_copy));
  // The two BLUE BOTTLE charges a day apart are a pair. This makes sure that the comparisons above
  // are not just between two texts saying that nothing was found.
  EXPECT_NE(duplicate_charges(copy), "No potential duplicate charges detected.");
}

TEST_F(MerchantAnswers, DuplicatePairsTable) {
  // Two rows pair up when both are money out, their merchant keys and rounded cents agree and
  // their dates are at most three days apart, so -9.991 and -9.99 match. The days are counted on
  // the calendar, which lets 2025-12-29 and 2026-01-01 pair across the year end. A date such as
  // 2026-3-02 cannot be read, and its row joins no pair.
  const struct {
    const char* name;
    std::vector<store::CachedTransaction> txs;
    size_t pairs;
  } cases[] = {
      {"three days", rows({{"2026-03-04", "GYM", "-9.99"}, {"2026-03-01", "GYM", "-9.99"}}), 1},
      {"four days", rows({{"2026-03-05", "GYM", "-9.99"}, {"2026-03-01", "GYM", "-9.99"}}), 0},
      {"same cents", rows({{"2026-03-02", "GYM", "-9.991"}, {"2026-03-01", "GYM", "-9.99"}}), 1},
      {"other cents", rows({{"2026-03-02", "GYM", "-9.98"}, {"2026-03-01", "GYM", "-9.99"}}), 0},
      {"key, not text", rows({{"2026-03-02", "Gym!", "-9.99"}, {"2026-03-01", "GYM", "-9.99"}}), 1},
      {"money in", rows({{"2026-03-02", "GYM", "9.99"}, {"2026-03-01", "GYM", "9.99"}}), 0},
      {"bad date", rows({{"2026-3-02", "GYM", "-9.99"}, {"2026-03-01", "GYM", "-9.99"}}), 0},
      {"across a year end", rows({{"2026-01-01", "GYM", "-9.99"}, {"2025-12-29", "GYM", "-9.99"}}), 1},
  };
  for (const auto& c : cases) {
    const std::string text = duplicate_charges(c.txs);
    if (c.pairs == 0) {
      EXPECT_EQ(text, "No potential duplicate charges detected.") << c.name;
    } else {
      EXPECT_TRUE(text.starts_with("**Potential Duplicate Charges** (" + std::to_string(c.pairs) + " found)")) << c.name;
    }
  }
}

TEST_F(MerchantAnswers, DuplicateGoldenAndLimits) {
  // Three rows with one key give three pairs: first and second, first and third, second and third.
  // Each shows the description of its earlier row in the list, which is why the third line reads
  // "Netflix.com".
  const auto same_day = rows({
      {"2026-03-02", "NETFLIX.COM", "-15.49", "Entertainment"},
      {"2026-03-02", "Netflix.com", "-15.49", "Entertainment"},
      {"2026-03-02", "NETFLIX*COM", "-15.49", "Entertainment"},
  });
  EXPECT_EQ(duplicate_charges(same_day),
            "**Potential Duplicate Charges** (3 found)\n\n"
            "| # | Date 1 | Date 2 | Description | Amount |\n"
            "|---|--------|--------|-------------|--------|\n"
            "| 1 | 2026-03-02 | 2026-03-02 | NETFLIX.COM | $15.49 |\n"
            "| 2 | 2026-03-02 | 2026-03-02 | NETFLIX.COM | $15.49 |\n"
            "| 3 | 2026-03-02 | 2026-03-02 | Netflix.com | $15.49 |\n"
            "\n*Review these charges \u2014 same merchant and amount within 3 days may indicate duplicates.*");

  // Six of one charge (15 pairs) and two pairs more.
  auto txs = repeated({"2026-03-02", "GYM", "-20"}, 6);
  // d[6] is the last digit of the month, so the March dates become POOL and the January dates SPA,
  // each one pair a day apart.
  for (const char* d : {"2026-03-05", "2026-03-04", "2026-01-05", "2026-01-04"}) {
    txs.push_back(rows({{d, d[6] == '3' ? "POOL" : "SPA", "-7"}}).front());
  }
  const std::string text = duplicate_charges(txs);
  EXPECT_TRUE(text.starts_with("**Potential Duplicate Charges** (17 found)\n\n"));
  EXPECT_EQ(lines_starting(text, "| 15 |"), 1u);
  EXPECT_EQ(lines_starting(text, "| 16 |"), 0u);
  // The 15 GYM pairs fill the list; the POOL and SPA pairs are only counted in the line below it.
  // The heading still gives all 17.
  EXPECT_NE(text.find("| 15 | 2026-03-02 | 2026-03-02 | GYM | $20.00 |\n| | | | ... +2 more | |\n\n*Review"),
            std::string::npos);
}

// The windowed count and listing against every pair tried in (i, j) order.
TEST_F(MerchantAnswers, DuplicatePairsMatchAFullScan) {
  // A fixed seed makes each run test the same rows.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int round = 0; round < 5; ++round) {
    std::vector<store::CachedTransaction> txs;
    for (int i = 0; i < 120; ++i) {
      const uint64_t r = next();
      // About one row in seventeen gets an unreadable date. The others fall on days 1 to 28, which
      // exist in every month, February included.
      const std::string date = r % 17 == 0 ? "bad" : "2026-0" + std::to_string(1 + r % 3) + "-" + two_digit(1 + (r >> 8) % 28);
      // Two names and two amounts make four groups, so 120 rows give many pairs. Both amounts are
      // five characters long, and the cutting up of the expected strings below depends on that.
      txs.push_back(rows({{date, (r >> 16) % 2 ? "CAFE" : "BAR", (r >> 24) % 2 ? "-3.50" : "-4.00"}}).front());
    }
    std::vector<std::string> expected;
    for (size_t i = 0; i < txs.size(); ++i) {
      for (size_t j = i + 1; j < txs.size(); ++j) {
        const auto a = time::parse_ymd(txs[i].date.view());
        const auto b = time::parse_ymd(txs[j].date.view());
        // Comparing the raw text is enough here, because each name and each amount is spelled in
        // only one way.
        if (!a || !b || txs[i].description != txs[j].description || txs[i].amount != txs[j].amount) continue;
        if (std::abs(time::days_from_civil(*a) - time::days_from_civil(*b)) <= 3) {
          // The four parts are joined without separators; their known lengths allow them to be cut
          // apart again.
          expected.push_back(txs[i].description.str() + txs[i].amount.str() + txs[i].date.str() + txs[j].date.str());
        }
      }
    }
    // Groups come in first-seen order; within one, pairs in (i, j) order.
    std::stable_sort(expected.begin(), expected.end(), [&](const std::string& a, const std::string& b) {
      const auto group_rank = [&](const std::string& key) {
        // A group's rank is the position of the first row with its description and amount,
        // whatever date that row has.
        for (size_t k = 0; k < txs.size(); ++k) {
          if (key.starts_with(txs[k].description.str() + txs[k].amount.str())) return k;
        }
        return txs.size();
      };
      return group_rank(a) < group_rank(b);
    });
    const std::string text = duplicate_charges(txs);
    // The count covers every pair, also those beyond the fifteen rows listed. If it is wrong the
    // test stops here, before comparing single rows.
    ASSERT_TRUE(text.starts_with("**Potential Duplicate Charges** (" + std::to_string(expected.size()) + " found)"))
        << text.substr(0, 60);
    for (size_t k = 0; k < 15 && k < expected.size(); ++k) {
      const std::string& e = expected[k];
      const bool cafe = e.starts_with("CAFE");
      const std::string description = cafe ? "CAFE" : "BAR";
      // For "CAFE-3.502026-01-052026-01-03" this takes "-3.50" after the name. What remains is two
      // dates of ten characters, and the minus sign is dropped when the row is built.
      const std::string amount = e.substr(description.size(), 5);
      const std::string dates = e.substr(description.size() + 5);
      const std::string row = "| " + std::to_string(k + 1) + " | " + dates.substr(0, 10) + " | " + dates.substr(10) +
                              " | " + description + " | $" + amount.substr(1) + " |\n";
      // The row number is part of the searched text, so a pair listed in the wrong place fails as
      // well.
      EXPECT_NE(text.find(row), std::string::npos) << row;
    }
  }
}

}  // namespace
}  // namespace kiru::questions
