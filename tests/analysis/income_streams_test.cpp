/*
 * Checks how repeated deposits are turned into income streams, each with a cadence, a typical
 * amount, a confidence and a next expected date. Helpers lay out deposits a given number of days
 * apart, and the fixture passes them to the detector with the user's income tokens and a merchant
 * lookup backed by a map. The cases follow the detector's path: which deposits count, how the gaps
 * between their dates pick a cadence, how the amounts give median and confidence, and how the
 * streams are ordered. Amounts and dates go in as text, as they do in transaction records.
 */
#include "analysis/income_streams.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "analytics/flow.h"
#include "common/time.h"

namespace kiru::analysis {
namespace {

using json::Value;

// The defaults pass every filter tested below, so a test changes just the field it is about.
Value deposit(std::string description, std::string date, std::string amount = "1000.00",
              std::string tx_type = "deposit", std::string account_type = "checking") {
  return {{"account_type", std::move(account_type)}, {"amount", std::move(amount)},
          {"date", std::move(date)},                 {"description", std::move(description)},
          {"status", "posted"},                      {"tx_type", std::move(tx_type)}};
}

// Going through a day number gets month ends and leap days right: 2024-01-29 plus 31 days is
// 2024-02-29. The parsed date is dereferenced unchecked, so it must be a valid one.
std::string day_after(const std::string& date, int days) {
  return time::format_ymd(time::civil_from_days(time::days_from_civil(*time::parse_ymd(date)) + days));
}

// Deposits of `description` on dates `gaps` apart from 2024-01-01, one amount each.
std::vector<Value> deposits_with_gaps(const std::string& description, const std::vector<int>& gaps,
                                      const std::vector<std::string>& amounts = {}) {
  std::vector<Value> out;
  std::string date = "2024-01-01";
  // The loop runs once more than there are gaps, since n gaps lie between n + 1 deposits. Deposits
  // beyond the end of `amounts` get 1000.00.
  for (size_t i = 0; i <= gaps.size(); ++i) {
    out.push_back(deposit(description, date, i < amounts.size() ? amounts[i] : "1000.00"));
    if (i < gaps.size()) date = day_after(date, gaps[i]);
  }
  return out;
}

class IncomeStreams : public ::testing::Test {
 protected:
  std::vector<IncomeStream> detect(const std::vector<Value>& txs, const analytics::IncomeTokens& tokens = {}) const {
    // The lookup reads the map at each call, so a test can edit a profile between two detections.
    // An absent name gives nullopt, which stands for an unknown merchant and does not keep its
    // deposits from counting.
    return detect_income_streams(txs, tokens, [this](std::string_view name) -> std::optional<merchants::MerchantProfile> {
      auto it = profiles.find(std::string(name));
      if (it == profiles.end()) return std::nullopt;
      return it->second;
    });
  }
  std::map<std::string, merchants::MerchantProfile> profiles;
};

TEST_F(IncomeStreams, AverageGapPicksTheCadenceWithInclusiveBounds) {
  // Two deposits have a single gap, so the average is exactly the number listed. An empty
  // frequency means that the gap falls between two bands and gives no stream, as 10 does between
  // weekly (5 to 9) and biweekly (12 to 18).
  const std::vector<std::pair<int, const char*>> cases = {
      {4, ""},          {5, "weekly"},       {9, "weekly"},         {10, ""},          {11, ""},
      {12, "biweekly"}, {18, "biweekly"},    {19, ""},              {24, ""},          {25, "monthly"},
      {45, "monthly"},  {46, ""},            {79, ""},              {80, "quarterly"}, {100, "quarterly"},
      {101, ""},        {169, ""},           {170, "semiannual"},   {200, "semiannual"}, {201, ""},
      {349, ""},        {350, "annual"},     {380, "annual"},       {381, ""},
  };
  for (const auto& [gap, frequency] : cases) {
    const auto streams = detect(deposits_with_gaps("GLOBEX", {gap}));
    if (*frequency == '\0') {
      EXPECT_TRUE(streams.empty()) << gap;
      continue;
    }
    ASSERT_EQ(streams.size(), 1u) << gap;
    EXPECT_EQ(streams[0].frequency, frequency) << gap;
  }
  // 28, 31 and 30 average 29.67, truncated to 29.
  const auto monthly = detect(deposits_with_gaps("GLOBEX", {28, 31, 30}));
  ASSERT_EQ(monthly.size(), 1u);
  EXPECT_EQ(monthly[0].frequency, "monthly");
  EXPECT_EQ(monthly[0].last_date, "2024-03-30");
  // The next date is the same day of the following month. Adding the truncated average of 29 days
  // would give 2024-04-28 instead.
  EXPECT_EQ(monthly[0].next_date, "2024-04-30");
}

// Pay on the 15th and the last working day is twice a month, 24 pays a year; pay
// every second Friday stays every two weeks, 26 a year.
TEST_F(IncomeStreams, PayTwiceAMonthIsSemimonthly) {
  std::vector<Value> twice;
  // These nine gaps run from 14 to 18 days and add up to 134, an average of 14.9. That lies inside
  // the biweekly band, so the average alone cannot tell this pay from a fortnightly one.
  for (const char* d : {"2026-01-15", "2026-01-30", "2026-02-13", "2026-02-27", "2026-03-13", "2026-03-31",
                        "2026-04-15", "2026-04-30", "2026-05-15", "2026-05-29"}) {
    twice.push_back(deposit("NORTHWIND LABS PAYROLL", d, "2450.00"));
  }
  const auto semi = detect(twice);
  ASSERT_EQ(semi.size(), 1u);
  EXPECT_EQ(semi[0].frequency, "semimonthly");
  // 2450 times 24 over 12 is 4900; read as biweekly, with 26 pays a year, it would come to
  // 5308.33.
  EXPECT_DOUBLE_EQ(analytics::monthly_equivalent(semi[0].amount, semi[0].frequency), 4900.0);
  EXPECT_EQ(semi[0].next_date, "2026-06-13");

  const auto fortnight = detect(deposits_with_gaps("GLOBEX", std::vector<int>(12, 14), std::vector<std::string>(13, "2450.00")));
  ASSERT_EQ(fortnight.size(), 1u);
  EXPECT_EQ(fortnight[0].frequency, "biweekly");
}

TEST_F(IncomeStreams, MedianAndConfidence) {
  struct Case {
    std::vector<std::string> amounts;
    double median;
    float confidence;
  };
  // The deviation is the largest distance from the mean, divided by the mean. For the first case
  // the mean is 1066.67 and 1200 lies 133.33 away, which gives 0.125. The bounds belong to the
  // lower confidence: exactly 0.1 already gives 0.8, and exactly 0.2 gives 0.6.
  const std::vector<Case> cases = {
      {{"1000.00", "1000.00", "1200.00"}, 1000.0, 0.8f},  // deviation 0.125
      {{"1000.00", "1100.00"}, 1100.0, 0.95f},            // upper middle, deviation 0.0476
      {{"900.00", "1100.00"}, 1100.0, 0.8f},              // deviation exactly 0.1
      {{"800.00", "1200.00"}, 1200.0, 0.6f},              // exactly 0.2
  };
  for (const auto& c : cases) {
    std::vector<int> gaps(c.amounts.size() - 1, 14);
    const auto streams = detect(deposits_with_gaps("GLOBEX", gaps, c.amounts));
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0].amount, c.median);
    EXPECT_EQ(streams[0].confidence, c.confidence);
  }
}

TEST_F(IncomeStreams, WhichDepositsCount) {
  // Exactly 100.00 counts, 99.99 does not.
  EXPECT_EQ(detect(deposits_with_gaps("GLOBEX", {14}, {"100.00", "100.00"})).size(), 1u);
  // Dropping the 99.99 leaves one deposit, and one deposit has no gap to take a cadence from.
  EXPECT_TRUE(detect(deposits_with_gaps("GLOBEX", {14}, {"99.99", "100.00"})).empty());

  // A repeat of name, day and cents counts once: one deposit left, no stream.
  EXPECT_TRUE(detect({deposit("GLOBEX", "2024-01-01"), deposit("GLOBEX", "2024-01-01")}).empty());
  // Other cents on the same day count for the median but add no gap.
  const auto same_day = detect({deposit("GLOBEX", "2024-01-01", "1000.00"), deposit("GLOBEX", "2024-01-01", "1000.01"),
                                deposit("GLOBEX", "2024-01-15", "1000.02")});
  ASSERT_EQ(same_day.size(), 1u);
  // If the repeated day added a gap of 0, the average of 0 and 14 would be 7 and the stream would
  // be weekly.
  EXPECT_EQ(same_day[0].frequency, "biweekly");
  EXPECT_EQ(same_day[0].amount, 1000.01);
  EXPECT_FALSE(same_day[0].typical_day.has_value());

  // A bad date, an empty cleaned name or a non-deposit account leave nothing.
  EXPECT_TRUE(detect({deposit("GLOBEX", "2024-01-01"), deposit("GLOBEX", "2024-01-15T00:00:00")}).empty());
  EXPECT_TRUE(detect({deposit("", "2024-01-01"), deposit("", "2024-01-15")}).empty());
  EXPECT_TRUE(detect({deposit("GLOBEX", "2024-01-01", "1000.00", "deposit", "investment"),
                      deposit("GLOBEX", "2024-01-15", "1000.00", "deposit", "investment")})
                  .empty());

  // A transfer in is income only when its cleaned name is a manual-income token.
  const std::vector<Value> transfers = {deposit("GLOBEX", "2024-01-01", "1000.00", "transfer"),
                                        deposit("GLOBEX", "2024-01-15", "1000.00", "transfer")};
  EXPECT_TRUE(detect(transfers).empty());
  // A token for some other name does not help; it has to be the transfer's own.
  EXPECT_TRUE(detect(transfers, {"INITECH"}).empty());
  EXPECT_EQ(detect(transfers, {"GLOBEX"}).size(), 1u);
}

TEST_F(IncomeStreams, MerchantsWithFeeOrTransferProductsAreNoIncome) {
  const auto txs = deposits_with_gaps("GLOBEX", {14, 14, 14});
  merchants::MerchantProfile profile;
  profile.display_name = "Globex";
  profile.products["pay"].classification = merchants::MerchantClassification::Income;
  profiles["GLOBEX"] = profile;
  EXPECT_EQ(detect(txs).size(), 1u);
  // Both classes are written to the same product key, so each is tried alone beside the Income
  // product. One such product is enough to rule the merchant out.
  for (auto c : {merchants::MerchantClassification::Transfer, merchants::MerchantClassification::Fee}) {
    profiles["GLOBEX"].products["other"].classification = c;
    EXPECT_TRUE(detect(txs).empty());
  }
}

TEST_F(IncomeStreams, CreditsFiledAsTransfersOrInvestmentsAreNoIncome) {
  // A card export's payments arrive as credits on an account of no known type.
  auto filed = [](std::vector<Value> txs, const std::string& category) {
    // The list is taken by value, so every call files a fresh copy and `payments` stays as it was
    // built.
    for (auto& tx : txs) {
      tx["account_type"] = "unknown";
      tx["category"] = category;
    }
    return txs;
  };
  // The gaps average 30.3 days, a valid monthly cadence, so an empty result below can only be due
  // to the category.
  const auto payments = deposits_with_gaps("PAYMENT THANK YOU - WEB", {30, 31, 30});
  EXPECT_TRUE(detect(filed(payments, "Transfers & Fees")).empty());
  EXPECT_TRUE(detect(filed(payments, "transfers & fees")).empty());
  EXPECT_TRUE(detect(filed(payments, "Investments")).empty());
  EXPECT_EQ(detect(filed(payments, "Income")).size(), 1u);
  EXPECT_EQ(detect(filed(payments, "Uncategorized")).size(), 1u);
  // Named by the user as income, it counts whatever its category.
  EXPECT_EQ(detect(filed(payments, "Transfers & Fees"), {"THANK YOU - WEB"}).size(), 1u);
}

TEST_F(IncomeStreams, TypicalDayOrderAndEmptyInput) {
  // Day 1 occurs twice and day 15 once, so day 1 wins. The gaps of 31 and 43 days average 37,
  // which is still monthly.
  const auto monthly = detect({deposit("GLOBEX", "2024-01-01"), deposit("GLOBEX", "2024-02-01"),
                               deposit("GLOBEX", "2024-03-15")});
  ASSERT_EQ(monthly.size(), 1u);
  EXPECT_EQ(monthly[0].typical_day, 1u);
  // A tie takes the lower day.
  const auto tie = detect({deposit("GLOBEX", "2024-01-25"), deposit("GLOBEX", "2024-02-20")});
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].typical_day, 20u);

  // Largest amount first; equal amounts in name byte order, whatever came first.
  std::vector<Value> txs;
  for (const auto& [name, amount] : std::vector<std::pair<std::string, std::string>>{
           {"ZETA", "500.00"}, {"BETA", "500.00"}, {"ALPHA", "2000.00"}}) {
    // The two equal amounts make each stream's median the amount listed, and with it the sort key.
    for (auto& tx : deposits_with_gaps(name, {30}, {amount, amount})) txs.push_back(std::move(tx));
  }
  const auto streams = detect(txs);
  ASSERT_EQ(streams.size(), 3u);
  EXPECT_EQ(streams[0].name, "ALPHA");
  EXPECT_EQ(streams[1].name, "BETA");
  EXPECT_EQ(streams[2].name, "ZETA");

  EXPECT_TRUE(detect({}).empty());
}

}  // namespace
}  // namespace kiru::analysis
