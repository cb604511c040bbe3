#include "insights/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest_fixture.h"
#include "insights/digest_text.h"
#include "kiru_test_paths.h"
#include "support/env.h"

namespace kiru::insights {
namespace {

using testing::account;
using testing::digest_input;
using testing::DigestInput;
using testing::march_15_2026;
using testing::Tx;

// The golden file's bytes; with KIRU_UPDATE_GOLDEN set the file is rewritten
// from `actual` first (to review a deliberate change in the diff).
std::string golden_digest(const std::string& name, const std::string& actual) {
  const std::string path = KIRU_SOURCE_DIR "/tests/insights/" + name;
  if (std::getenv("KIRU_UPDATE_GOLDEN") != nullptr) std::ofstream(path, std::ios::binary) << actual;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string digest_of(const DigestInput& in, time::SysTime now = march_15_2026()) {
  return render_insights_digest(compute_insights_digest(in.txs, in.intel, in.accounts, now));
}

bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

class InsightsDigest : public ::testing::Test {
 protected:
  test::EnvVar tz_{"TZ", "UTC"};
};

TEST_F(InsightsDigest, NoDataShowsEveryFallback) {
  const std::string text = digest_of({});
  EXPECT_EQ(text, golden_digest("digest_empty.golden", text));
  EXPECT_TRUE(has_line(text, "- Spending runway (liquid / daily burn): 0 days"));
  EXPECT_NE(text.find("## This Month by Category\n\n\n## Category vs"), std::string::npos);
  EXPECT_NE(text.find("## Top 15 Merchants This Month\n\n\n## High-Frequency"), std::string::npos);
  EXPECT_TRUE(text.ends_with("- Top recipients:\n  (none)"));
}

TEST_F(InsightsDigest, BalanceSheetAndCashFlow) {
  const DigestInput in = digest_input(
      {
          {"2026-03-15", "PAYROLL ACME", "2500.00", "Income"},
          {"2026-03-05", "FRESH MARKET", "-300.00", "Groceries"},
          {"2026-03-01", "OAK APARTMENTS", "-1200.00", "Housing"},
          {"2026-02-10", "FRESH MARKET", "-280.00", "Groceries"},
      },
      {
          account("depository", "checking", "Checking", "3000.00", "3100.00"),
          account("credit", "credit_card", "Everyday Card", "800.00", "-1200.00"),
          account("loan", "auto", "Car Loan", json::Value(), "15000"),
          account("credit", "credit_card", "Paid Off Card", "0", "0"),
      });
  const std::string text = digest_of(in);
  EXPECT_EQ(text, golden_digest("digest_cash_flow.golden", text));
  for (const char* line : {"- Total liquid (checking + savings): $3000.00",
                           "- Credit accounts with balance: Everyday Card = $1200.00, Car Loan = $15000.00",
                           "- Spending runway (liquid / daily burn): 60 days",
                           "- 3-month emergency fund target (3\u00d7 monthly spend): $4500.00",
                           "- 6-month emergency fund target (6\u00d7 monthly spend): $9000.00",
                           "- Emergency fund gap vs 3-month target: $1500.00", "- 2026-03-15: +$2500.00"}) {
    EXPECT_TRUE(has_line(text, line)) << line;
  }
}

TEST_F(InsightsDigest, SpendingPatterns) {
  const DigestInput in = digest_input({
      {"2026-03-12", "AMAZON MKTP", "-350.00"},
      {"2026-03-11", "AMAZON MKTP", "-350.00"},
      {"2026-03-10", "BEST BUY 1234", "-1200.00"},
      {"2026-03-03", "NETFLIX.COM", "-15.99", "Entertainment"},
      {"2026-02-12", "BEST BUY 1234", "-100.00"},
      {"2026-02-03", "NETFLIX.COM", "-15.99", "Entertainment"},
      {"2026-01-12", "BEST BUY 1234", "-100.00"},
      {"2026-01-03", "NETFLIX.COM", "-15.99", "Entertainment"},
      {"2025-12-20", "BEST BUY 1234", "-100.00"},
      {"2025-12-03", "NETFLIX.COM", "-15.99", "Entertainment"},
  });
  const std::string text = digest_of(in);
  EXPECT_EQ(text, golden_digest("digest_patterns.golden", text));
  EXPECT_TRUE(has_line(text,
                       "- Shopping: $1900.00 (includes $1200.00 from one-time outlier purchases \u2014 "
                       "recurring spend is $700.00)"));
  EXPECT_NE(text.find("delta: $+150.00) ($1200.00 excluded as one-time outlier purchases)\n"), std::string::npos);
  EXPECT_TRUE(has_line(text, "- netflix.com: $15.99/mo ($191.88/yr, 4 months consistent)"));
  EXPECT_NE(text.find("## Large Recurring Bills (>$80/mo, 3+ months confirmed)\nNone\n"), std::string::npos);
}

TEST_F(InsightsDigest, NetRunwayAndUnreadableBalances) {
  const DigestInput negative = digest_input(
      {{"2026-03-14", "PAYROLL ACME", "1250.00", "Income"}, {"2026-03-02", "OAK APARTMENTS", "-1500.00", "Housing"}},
      {account("depository", "checking", "Checking", "-600", "0")});
  const std::string text = digest_of(negative);
  EXPECT_TRUE(has_line(text, "- Net this month: $-250.00"));
  EXPECT_TRUE(has_line(text, "- Spending runway (liquid / daily burn): -12 days"));

  const DigestInput nan_balance = digest_input({}, {account("depository", "savings", "Savings", "nan", "10")});
  EXPECT_TRUE(has_line(digest_of(nan_balance), "- Total liquid (checking + savings): $NaN"));
  // Not a number over a burn gives no runway rather than garbage.
  const DigestInput nan_with_spending =
      digest_input({{"2026-03-02", "OAK APARTMENTS", "-1500.00", "Housing"}},
                   {account("depository", "savings", "Savings", "nan", "10")});
  EXPECT_TRUE(has_line(digest_of(nan_with_spending), "- Spending runway (liquid / daily burn): 0 days"));
}

TEST_F(InsightsDigest, JanuaryLooksBackToDecember) {
  const DigestInput in = digest_input({{"2026-01-05", "FRESH MARKET", "-30.00", "Groceries"},
                                       {"2025-12-20", "FRESH MARKET", "-40.00", "Groceries"},
                                       {"2025-11-20", "FRESH MARKET", "-50.00", "Groceries"}});
  const std::string text = digest_of(in, *time::parse_rfc3339("2026-01-15T12:00:00Z"));
  EXPECT_TRUE(has_line(text, "- This month spending: $30.00"));
  EXPECT_TRUE(has_line(text, "- Last month spending: $40.00"));
}

TEST_F(InsightsDigest, OutliersNeedThreeTimesTheHistoricalAverage) {
  struct Case {
    std::vector<std::string> earlier;  // amounts of earlier months
    std::string this_month;
    bool outlier;
  };
  const Case cases[] = {
      {{"-100.00", "-100.00", "-100.00"}, "-1200.00", true},
      {{"-90.00", "-90.00", "-90.00"}, "-250.00", false},
      {{"-900.00"}, "-900.00", false},  // every amount equal: the mean of all is the average
      {{}, "-5000.00", false},          // no history to compare with
  };
  for (const auto& c : cases) {
    std::vector<Tx> list{{"2026-03-10", "APPLIANCE HUB", c.this_month}};
    for (size_t i = 0; i < c.earlier.size(); ++i)
      list.push_back({fmt::format("2026-0{}-10", 2 - static_cast<int>(i % 2)), "APPLIANCE HUB", c.earlier[i]});
    const DigestInput in = digest_input(list);
    const auto data = compute_insights_digest(in.txs, in.intel, in.accounts, march_15_2026());
    EXPECT_EQ(data.outliers.size(), c.outlier ? 1u : 0u) << c.this_month;
  }
}

TEST_F(InsightsDigest, KeywordTablesAndThresholds) {
  const DigestInput in = digest_input({
      {"2026-03-14", "STARBUCKS DOORDASH MCDONALDS", "-5.00", "Dining"},
      {"2026-03-14", "DOORDASH MCDONALDS", "-20.00", "Dining"},
      {"2026-03-14", "MCDONALDS", "-8.00", "Dining"},
      {"2026-03-14", "CAFE NOIR", "-4.00", "Dining"},       // " cafe" needs the blank before it
      {"2026-03-14", "CAFF\u00c8 NERO", "-3.00", "Dining"},  // matches "caffè"
      {"2026-03-14", "CITY MEDICAL", "-70.00", "Health"},   // "medical " needs the blank after it
      {"2026-03-13", "TARGETED ADS", "-150.00"},
      {"2026-03-13", "WALMART", "-100.00"},  // exactly 100: not high-spend retail
      {"2026-03-12", "CORNER KIOSK", "-24.99", "Dining"},
      {"2026-03-11", "CORNER KIOSK", "-24.99", "Dining"},
      {"2026-03-10", "CORNER KIOSK", "-24.99", "Dining"},
      {"2026-03-09", "CORNER KIOSK", "-24.99", "Dining"},
      {"2026-03-12", "BAGEL BAR", "-25.00", "Dining"},
      {"2026-03-11", "BAGEL BAR", "-25.00", "Dining"},
      {"2026-03-10", "BAGEL BAR", "-25.00", "Dining"},
      {"2026-03-09", "BAGEL BAR", "-25.00", "Dining"},
      {"2026-03-12", "JUICE HUT", "-5.00", "Dining"},
      {"2026-03-11", "JUICE HUT", "-5.00", "Dining"},
      {"2026-03-10", "JUICE HUT", "-5.00", "Dining"},
      {"2026-03-05", "SALLIE MAE", "-200.00", "Loan Payments"},
      {"2026-03-04", "LEMONADE INSURANCE", "-10.00", "Insurance"},
      {"2026-03-03", "ACME LOAN SERVICING", "-50.00", "Loan Payments"},
      {"2026-02-05", "SALLIE MAE", "-210.00", "Loan Payments"},
      {"2026-02-04", "LEMONADE INSURANCE", "-10.00", "Insurance"},
      {"2026-02-03", "ACME LOAN SERVICING", "-50.00", "Loan Payments"},
  });
  const auto d = compute_insights_digest(in.txs, in.intel, in.accounts, march_15_2026());
  EXPECT_EQ(d.coffee_count, 2u);  // STARBUCKS…, CAFFÈ NERO
  EXPECT_DOUBLE_EQ(d.coffee_total, 8.0);
  EXPECT_EQ(d.delivery_count, 1u);
  EXPECT_EQ(d.fast_food_count, 1u);
  EXPECT_DOUBLE_EQ(d.medical_this_month, 0.0);
  ASSERT_EQ(d.retail_spend.size(), 1u);
  EXPECT_EQ(d.retail_spend[0].merchant, "targeted ads");
  ASSERT_EQ(d.habits.size(), 1u);
  EXPECT_EQ(d.habits[0].merchant, "corner kiosk");
  EXPECT_EQ(d.habits[0].avg_per_visit, "24.99");
  EXPECT_TRUE(d.insurance_payments.empty());
  ASSERT_EQ(d.loan_payments.size(), 1u);
  EXPECT_EQ(d.loan_payments[0].merchant, "sallie mae");
  EXPECT_EQ(d.loan_payments[0].monthly_payment, "205.00");
  EXPECT_EQ(d.loan_payments[0].months_seen, 2u);
}

TEST_F(InsightsDigest, TransfersStayOutOfSpendingButNotOutOfKeywordPasses) {
  const DigestInput in = digest_input({
      {"2026-03-10", "STARBUCKS TRANSFER", "-12.00", "Transfers & Fees"},
      {"2026-03-09", "CVS PHARMACY", "-30.00", "Transfers & Fees"},
      {"2026-03-08", "PETCO", "-40.00", "Transfers & Fees"},
      {"2026-03-07", "RED CROSS", "-50.00", "Transfers & Fees"},
      {"2026-03-06", "REFUND", "200.00", "Transfers & Fees"},
  });
  const auto d = compute_insights_digest(in.txs, in.intel, in.accounts, march_15_2026());
  EXPECT_DOUBLE_EQ(d.spending_this_month, 0.0);
  EXPECT_DOUBLE_EQ(d.income_this_month, 0.0);
  EXPECT_TRUE(d.category_totals.empty());
  EXPECT_TRUE(d.top_merchants.empty());
  EXPECT_EQ(d.coffee_count, 1u);
  EXPECT_DOUBLE_EQ(d.medical_recent, 30.0);
  EXPECT_DOUBLE_EQ(d.pet_this_month, 40.0);
  EXPECT_DOUBLE_EQ(d.charity_ytd, 50.0);
  EXPECT_TRUE(d.income_events.empty());
}

TEST_F(InsightsDigest, DisplayCaps) {
  InsightsDigestData d;
  for (int i = 0; i < 25; ++i) d.consistent_charges.push_back({fmt::format("sub {}", i), "9.99", "119.88", 3});
  for (int i = 0; i < 22; ++i) d.large_bills.push_back({fmt::format("bill {}", i), "99.00", "1188.00", 3});
  for (int i = 0; i < 12; ++i) d.habits.push_back({fmt::format("kiosk {}", i), 4, "20.00", "5.00", "240.00"});
  for (int i = 0; i < 9; ++i) d.medical_merchants.emplace_back(fmt::format("CLINIC {}", i), 10.0);
  const std::string text = render_insights_digest(d);
  auto count = [&text](const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("months consistent)"), 20u);
  EXPECT_EQ(count("- bill "), 22u);
  EXPECT_EQ(count(" visits, $"), 10u);
  EXPECT_EQ(count("  - CLINIC "), 8u);
}

}  // namespace
}  // namespace kiru::insights
