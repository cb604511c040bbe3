/*
 * Runs the purchase decision against a fixed day with no transactions, so the forecast stays flat
 * at the starting balance and the expected figures follow by subtraction. The fixture pins the
 * clock and the time zone, and its decide helper builds a request for one account. Expected dates
 * come from decision_date, which counts from the same day number as the clock, so the two cannot
 * drift apart. Tests that need a balance that moves build a timeline from day_point and call the
 * timeline functions directly.
 */
#include "planning/simulator/purchase_decision.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/time.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

// Today is Saturday 2024-06-15.
constexpr int64_t DECISION_TODAY = 19889;
// Offset 1 gives 2024-06-16 and offset -1 gives 2024-06-14; going through the day number takes
// care of month ends.
std::string decision_date(int64_t offset) { return time::format_ymd(time::civil_from_days(DECISION_TODAY + offset)); }

class PurchaseDecisionTest : public ::testing::Test {
 protected:
  test::FixedClock clock_{test::day_at(DECISION_TODAY, std::chrono::hours(9))};

  // No date means a purchase today. The result may hold an error in place of a decision, so
  // callers check it before they read a field.
  Result<PurchaseDecision> decide(double amount, std::optional<std::string> date, double balance = 1000.0) {
    const std::vector<SignedBalance> balances = {{"acc", balance}};
    return decide_purchase({}, balances, PurchaseRequest{amount, std::move(date), std::nullopt, std::nullopt}, {},
                           analysis::MerchantProfileLookup{});
  }

  // The current day is a local date. At UTC-10 the clock's 09:00 would be 23:00 on the 14th, and
  // each expected date would be off by one.
  test::EnvVar tz_{"TZ", "UTC"};
};

TEST_F(PurchaseDecisionTest, VerdictFollowsTheLowestDayWithThePurchase) {
  std::vector<std::string> all_days;
  // A purchase of 900 tomorrow leaves 100 on each of the 90 forecast days, all under the tight
  // limit, so every date is listed.
  for (int d = 1; d <= 90; ++d) all_days.push_back(decision_date(d));
  const std::string tomorrow = decision_date(1);
  struct Case {
    double amount;
    json::Value verdict;
    uint32_t runway_after;
  };
  // The amounts sit on the edges between verdicts. 500 left is still comfortable, 100 left is
  // tight, and exactly 0 is risky but not negative, so the runway stays at 90. One cent more makes
  // the first day negative and the runway 0. The shortfall is compared exactly, so it has to be
  // rounded to the cent: 1000.01 - 1000 is not quite 0.01 in binary.
  const std::vector<Case> cases = {
      {500.0, "Comfortable", 90},
      {900.0, json::Value{{"Tight", {{"tight_dates", all_days}}}}, 90},
      {1000.0, json::Value{{"Risky", {{"lowest_balance", 0.0}, {"lowest_date", tomorrow}}}}, 90},
      {1000.01, json::Value{{"CantAfford", {{"negative_date", tomorrow}, {"shortfall", 0.01}}}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    auto d = decide(c.amount, tomorrow);
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ(to_json(d->verdict), c.verdict);
    EXPECT_EQ(d->days_of_runway_before, 90u);
    EXPECT_EQ(d->days_of_runway_after, c.runway_after);
    EXPECT_EQ(d->forecast_without.size(), 90u);
    EXPECT_EQ(d->current_balance, 1000.0);
    EXPECT_NEAR(d->balance_after_purchase, 1000.0 - c.amount, 1e-9);
    // Without income the balance never recovers, so no day is better.
    EXPECT_FALSE(d->better_date.has_value());
    EXPECT_TRUE(to_json(*d)["better_date"].is_null());
    EXPECT_TRUE(to_json(*d)["better_date_balance"].is_null());
  }
  auto tight = decide(900.0, tomorrow);
  EXPECT_EQ(tight->suggestion,
            "This $900 purchase is doable but will leave your balance tight on 90 day(s). Keep discretionary "
            "spending low for the next few weeks.");
  // With the purchase the lowest balance is 100, a warning; without it the balance stays at 1000,
  // which is ok.
  EXPECT_EQ(tight->lowest_balance_after.severity, "warning");
  EXPECT_EQ(tight->lowest_balance_before.severity, "ok");
}

// The forecast starts tomorrow, so a purchase dated today or earlier is booked on its first day
// instead of being lost. 1000 - 600 leaves 400 there, which is tight, and 1200 dated yesterday
// leaves -200.
TEST_F(PurchaseDecisionTest, PurchaseTodayCountsOnTheFirstForecastDay) {
  auto undated = decide(600.0, std::nullopt);
  ASSERT_TRUE(undated.has_value()) << undated.error();
  ASSERT_TRUE(std::holds_alternative<VerdictTight>(undated->verdict));
  EXPECT_DOUBLE_EQ(undated->forecast_with.front().predicted_balance, 400.0);

  auto yesterday = decide(1200.0, decision_date(-1));
  ASSERT_TRUE(yesterday.has_value());
  EXPECT_TRUE(std::holds_alternative<VerdictCantAfford>(yesterday->verdict));
  EXPECT_EQ(yesterday->days_of_runway_after, 0u);
}

TEST_F(PurchaseDecisionTest, BadDatesFailBeforeAnyForecast) {
  for (std::string bad : {"2024-13-01", "soon", "2025-02-30"}) {
    auto d = decide(10.0, bad);
    ASSERT_FALSE(d.has_value());
    EXPECT_TRUE(d.error().starts_with("Invalid date '" + bad + "': ")) << d.error();
  }
  // A dated flow takes dashes and no slashes. The 31st is accepted for a monthly flow although
  // some months are shorter.
  EXPECT_FALSE(new_dated_flow_with_frequency("2024/01/01", 1.0, "x", "monthly").has_value());
  auto flow = new_dated_flow_with_frequency("2024-01-31", 5.0, "Gym", "monthly");
  ASSERT_TRUE(flow.has_value());
  EXPECT_EQ(flow->frequency, "monthly");
  EXPECT_EQ(flow->label, "Gym");
}

// The text rounds to whole dollars, 1234.56 to 1235 and 234.56 to 235, while the verdict keeps the
// cents.
TEST_F(PurchaseDecisionTest, SuggestionWritesWholeDollars) {
  auto d = decide(1234.56, decision_date(1));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->suggestion, "This $1235 purchase would put you $235 in the red by " + decision_date(1) +
                               ". You'd need to free up $235 first or split the purchase.");
  EXPECT_EQ(std::get<VerdictCantAfford>(d->verdict).shortfall, 234.56);
}

ForecastPoint day_point(int64_t offset, double balance, double income = 0.0) {
  ForecastPoint p;
  p.date = decision_date(offset);
  p.predicted_balance = balance;
  p.predicted_income = income;
  return p;
}

TEST_F(PurchaseDecisionTest, BetterDatePrefersDaysNearIncome) {
  // Day 2 is the first with 500 left after a 400 purchase; day 5 is two days after
  // a payday and wins.
  std::vector<ForecastPoint> t = {day_point(1, 800), day_point(2, 950), day_point(3, 950, 0.0),
                                  day_point(4, 300, 1000.0), day_point(5, 950), day_point(6, 2000)};
  const ForecastPoint* better = better_purchase_date(t, 400.0);
  ASSERT_NE(better, nullptr);
  EXPECT_EQ(better->date, decision_date(5));

  // Without the income on day 4 no day is preferred, and the earliest that keeps 500 wins: day 1
  // leaves 800 - 400 = 400, day 2 leaves 950 - 400 = 550.
  t[3].predicted_income = 0.0;
  better = better_purchase_date(t, 400.0);
  ASSERT_NE(better, nullptr);
  EXPECT_EQ(better->date, decision_date(2));
  // Even the richest day fails, as 2000 - 1600 leaves 400, so there is no better date.
  EXPECT_EQ(better_purchase_date(t, 1600.0), nullptr);
}

TEST_F(PurchaseDecisionTest, LowestPointSeverityAndTightDates) {
  struct Case {
    double balance;
    const char* severity;
  };
  for (const Case& c : std::vector<Case>{{-0.01, "critical"}, {0.0, "danger"}, {99.99, "danger"},
                                         {100.0, "warning"}, {499.99, "warning"}, {500.0, "ok"}}) {
    // Days 2 and 3 share the lowest balance, and the earlier one must be reported.
    std::vector<ForecastPoint> t = {day_point(1, 900), day_point(2, c.balance), day_point(3, c.balance)};
    PressurePoint low = lowest_point_summary(t);
    EXPECT_EQ(low.severity, c.severity) << c.balance;
    EXPECT_EQ(low.date, decision_date(2));
  }
  // An empty timeline has no lowest day: it counts as ok and carries an empty date, so callers
  // need no check of their own.
  PressurePoint empty = lowest_point_summary({});
  EXPECT_EQ(empty.severity, "ok");
  EXPECT_EQ(empty.date, "");
  // Tight means under 500 with no lower bound: -5 is listed as well, and exactly 500 is not.
  std::vector<ForecastPoint> t = {day_point(1, 499.99), day_point(2, 500), day_point(3, -5)};
  EXPECT_EQ(collect_tight_dates(t), (std::vector<std::string>{decision_date(1), decision_date(3)}));
}

}  // namespace
}  // namespace kiru::planning
