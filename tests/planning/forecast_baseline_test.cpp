#include "planning/simulator/forecast_baseline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/time.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

using json::Value;

// Today is Saturday 2024-06-15.
constexpr int64_t BASELINE_TODAY = 19889;

std::string baseline_date(int64_t offset) { return time::format_ymd(time::civil_from_days(BASELINE_TODAY + offset)); }

// A card purchase `offset` days from today.
Value spend(int64_t offset, double amount, std::string category = "Shopping", std::string status = "posted") {
  return {{"account_type", "checking"},    {"amount", numbers::format_fixed(-amount, 2)},
          {"category", std::move(category)}, {"date", baseline_date(offset)},
          {"status", std::move(status)},     {"tx_type", "card_payment"}};
}

class SpendingBaselineTest : public ::testing::Test {
 protected:
  test::EnvVar tz{"TZ", "UTC"};
  test::FixedClock clock_{test::day_at(BASELINE_TODAY, std::chrono::hours(10))};
};

TEST_F(SpendingBaselineTest, WhatIsSelected) {
  const SpendingBaseline neutral;
  Value not_spending = spend(-5, 50.0);
  not_spending["amount"] = "50.00";
  Value fee = spend(-5, 50.0);
  fee["tx_type"] = "fee";
  Value bad_date = spend(-5, 50.0);
  bad_date["date"] = "2024-06-10T00:00:00";
  struct Case {
    const char* what;
    std::vector<Value> txs;
    bool selected;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"pending", {spend(-5, 50.0, "Shopping", "pending")}, false},
      {"Pending is not pending", {spend(-5, 50.0, "Shopping", "Pending")}, true},
      {"Tax", {spend(-5, 50.0, "Tax")}, false},
      {"Income", {spend(-5, 50.0, "Income")}, false},
      {"Transfers & Fees", {spend(-5, 50.0, "Transfers & Fees")}, false},
      {"Investments", {spend(-5, 50.0, "Investments")}, false},
      {"Loan & Debt", {spend(-5, 50.0, "Loan & Debt")}, false},
      {"tax", {spend(-5, 50.0, "tax")}, true},
      {"Income with a blank", {spend(-5, 50.0, "Income ")}, true},
      {"180 days back", {spend(-180, 50.0)}, true},
      {"181 days back", {spend(-181, 50.0)}, false},
      {"after today", {spend(3, 50.0)}, true},
      {"inflow", {not_spending}, false},
      {"fee", {fee}, false},
      {"date with a time", {bad_date}, false},
  };
  for (const auto& c : cases) {
    const SpendingBaseline b = compute_spending_baseline(c.txs);
    if (!c.selected) {
      EXPECT_EQ(b, neutral) << c.what;
      continue;
    }
    // One purchase of 50: one day, span 1, nothing capped, no blend, no trend.
    SpendingBaseline one;
    one.daily_rate = 50.0;
    EXPECT_EQ(b, one) << c.what;
  }
}

TEST_F(SpendingBaselineTest, LongRunMeanAndOutlierFence) {
  struct Case {
    const char* what;
    std::vector<std::pair<int64_t, double>> days;  // (offset, amount), all older than 60 days
    double rate;
  };
  std::vector<std::pair<int64_t, double>> twenty_one;
  for (int64_t i = 0; i < 21; ++i) twenty_one.emplace_back(-100 + i, i == 7 ? 1000.0 : 10.0);
  const std::vector<Case> cases = {
      // Eleven series days, but the mean divides by the ten-day span; p75 is a
      // zero day, so the fence is 0 and nothing is capped.
      {"ten days apart", {{-100, 30.0}, {-90, 30.0}}, 6.0},
      {"p75 zero", {{-100, 30.0}, {-90, 1000.0}}, 103.0},
      // p25 = median = p75 = 10: the 1000 day takes the median.
      {"one outlier", twenty_one, 210.0 / 20.0},
      // 10, 10, 12, 12 and a day on the fence 12 + 2.5 x 2 = 17 keeps it.
      {"on the fence", {{-100, 10.0}, {-99, 10.0}, {-98, 12.0}, {-97, 12.0}, {-96, 17.0}}, 61.0 / 4.0},
      {"above the fence", {{-100, 10.0}, {-99, 10.0}, {-98, 12.0}, {-97, 12.0}, {-96, 17.01}}, 56.0 / 4.0},
      {"one day summed", {{-100, 20.0}, {-100, 30.0}}, 50.0},
  };
  for (const auto& c : cases) {
    std::vector<Value> txs;
    for (const auto& [offset, amount] : c.days) txs.push_back(spend(offset, amount));
    const SpendingBaseline b = compute_spending_baseline(txs);
    EXPECT_DOUBLE_EQ(b.daily_rate, c.rate) << c.what;
    EXPECT_EQ(b.daily_trend, 0.0) << c.what;
  }
}

TEST_F(SpendingBaselineTest, DeviationIsAroundTheFinalRate) {
  // Days 10, 0, 20 over a span of 2: rate 15, squares 25 + 225 + 25.
  const SpendingBaseline b = compute_spending_baseline(std::vector<Value>{spend(-100, 10.0), spend(-98, 20.0)});
  EXPECT_DOUBLE_EQ(b.daily_rate, 15.0);
  EXPECT_DOUBLE_EQ(b.daily_std_dev, std::sqrt(275.0 / 2.0));
}

TEST_F(SpendingBaselineTest, RecentBlendAndTrendNeedFourteenDays) {
  struct Case {
    int64_t first;  // offset of the first purchase (50)
    int64_t last;   // offset of the last purchase (50)
    bool blend;
    bool trend;
  };
  // Series days from today - 30 on are recent, from today - 60 to today - 31 prior.
  const std::vector<Case> cases = {
      {-100, -18, false, false},  // 13 recent days
      {-100, -17, true, true},    // 14 recent, 30 prior
      {-43, 0, true, false},      // 31 recent, 13 prior
      {-44, 0, true, true},       // 14 prior
  };
  for (const auto& c : cases) {
    const SpendingBaseline b = compute_spending_baseline(std::vector<Value>{spend(c.first, 50.0), spend(c.last, 50.0)});
    const double span = static_cast<double>(c.last - c.first);
    const double long_run = 100.0 / span;
    const double recent_days = static_cast<double>(std::min<int64_t>(c.last, 0) + 31);
    const double recent_mean = 50.0 / recent_days;
    const double prior_days = static_cast<double>(std::min<int64_t>(-31 - c.first + 1, 30));
    const double prior_mean = c.first >= -60 ? 50.0 / prior_days : 0.0;
    EXPECT_DOUBLE_EQ(b.daily_rate, c.blend ? 0.3 * long_run + 0.7 * recent_mean : long_run) << c.first << " " << c.last;
    if (c.trend) {
      EXPECT_DOUBLE_EQ(b.daily_trend, (recent_mean - prior_mean) / 30.0) << c.first << " " << c.last;
    } else {
      EXPECT_EQ(b.daily_trend, 0.0) << c.first << " " << c.last;
    }
  }
}

TEST_F(SpendingBaselineTest, WeekdayAndMonthFactors) {
  // 2024-04-25 (Thursday) to 2024-05-05: two calendar months, no month factors.
  const SpendingBaseline two =
      compute_spending_baseline(std::vector<Value>{spend(-51, 30.0), spend(-41, 30.0)});
  EXPECT_EQ(two.month_factors, SpendingBaseline{}.month_factors);
  EXPECT_DOUBLE_EQ(two.daily_rate, 6.0);
  // Thursday 25 April has 30 of the two Thursdays' 30; Sunday 5 May 30 of 30 over two Sundays.
  EXPECT_DOUBLE_EQ(two.weekday_factors[3], (30.0 / 2.0) / 6.0);
  EXPECT_DOUBLE_EQ(two.weekday_factors[6], (30.0 / 2.0) / 6.0);
  EXPECT_DOUBLE_EQ(two.weekday_factors[0], 0.0);

  // 2024-03-25 to 2024-05-05: March (7 days), April (30), May (5).
  const SpendingBaseline three =
      compute_spending_baseline(std::vector<Value>{spend(-82, 30.0), spend(-41, 30.0)});
  const double rate = 60.0 / 41.0;
  EXPECT_DOUBLE_EQ(three.daily_rate, rate);
  EXPECT_DOUBLE_EQ(three.month_factors[2], (30.0 / 7.0) / rate);
  EXPECT_DOUBLE_EQ(three.month_factors[3], 0.0);
  EXPECT_DOUBLE_EQ(three.month_factors[4], (30.0 / 5.0) / rate);
  for (size_t m : {0, 1, 5, 6, 7, 8, 9, 10, 11}) EXPECT_EQ(three.month_factors[m], 1.0) << m;
}

}  // namespace
}  // namespace kiru::planning
