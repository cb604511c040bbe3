/*
 * Runs the forecast against a fixed clock and checks its timeline, summary, pressure points,
 * metadata and JSON form. Tests fill the fixture's models and transactions, then call project,
 * which adds the history figures and forecasts a single account. The first timeline entry is
 * tomorrow, so index i holds day i + 1. The last test instead starts from raw transactions and
 * lets forecast_balance find the pay, the subscription and the everyday spending itself.
 */
#include "planning/simulator/forecast.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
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
constexpr int64_t ENGINE_TODAY = 19889;

// Offsets count from ENGINE_TODAY and not from the fixture's clock, so they stop meaning "days
// from today" once a test calls today(). The text form serves anchors, signals and expected dates;
// engine_day below serves dated flows.
std::string engine_date(int64_t offset) { return time::format_ymd(time::civil_from_days(ENGINE_TODAY + offset)); }
date::year_month_day engine_day(int64_t offset) { return time::civil_from_days(ENGINE_TODAY + offset); }

// Without last_charged the row has no anchor: it never lands on a day, yet it still counts in the
// committed total and the safety buffer. The merchant doubles as the display name.
RecurringChargeRow charge_row(std::string merchant, double amount, std::string frequency = "monthly",
                              std::string last_charged = "") {
  return {merchant, merchant, std::move(frequency), "Bills", std::move(last_charged), amount, false, true};
}

// The last date is the anchor that later paydays are counted from, so it normally lies in the
// past.
analysis::IncomeStream stream(std::string name, double amount, std::string frequency, std::string last_date) {
  return {std::move(name), std::move(frequency), amount, std::move(last_date), "", std::nullopt, 0.95f};
}

// A positive amount is money going out. Without a frequency the flow happens once, on its own
// date.
DatedFlow flow(double amount, int64_t offset, std::optional<std::string> frequency = std::nullopt) {
  return {"planned", std::move(frequency), amount, engine_day(offset)};
}

// Either optional may be empty: no amount adds nothing to the day's sums, and no date keeps the
// signal off the timeline.
ForecastSignal signal(SignalType type, std::optional<double> amount, float confidence, std::optional<std::string> date) {
  ForecastSignal s;
  s.signal_type = type;
  s.amount = amount;
  s.confidence = confidence;
  s.date = std::move(date);
  return s;
}

// GoogleTest builds a new fixture for each test, so models and transactions start empty and a test
// sets just what it is about.
class ForecastEngine : public ::testing::Test {
 protected:
  // Moves the clock to nine in the morning on another day, for tests that need a different stretch
  // of the calendar.
  void today(int64_t offset) { clock_.set(test::day_at(ENGINE_TODAY + offset, std::chrono::hours(9))); }
  test::FixedClock clock_{test::day_at(ENGINE_TODAY, std::chrono::hours(9))};

  // Works on a copy of the models, so the count and span taken from the transactions do not stick
  // to the fixture between calls. The rows serve nothing else here: charges, pay and everyday
  // rates must be put in the models by hand.
  ForecastResult project(double start, uint32_t horizon, const std::vector<DatedFlow>& flows = {},
                         const std::vector<ForecastSignal>& signals = {}) const {
    const std::vector<SignedBalance> balances = {{"acc", start}};
    ForecastModels with_history = models;
    with_history.transaction_count = txs.size();
    with_history.history_span_days = history_span_days(txs);
    return project_forecast(with_history, balances, signals, horizon, flows);
  }

  // Fixes the zone so that the clock's instant reads as 09:00 on the expected date whatever the
  // machine is set to.
  test::EnvVar tz{"TZ", "UTC"};
  ForecastModels models;
  std::vector<Value> txs;
};

TEST_F(ForecastEngine, HorizonIsOneToThreeSixtyFiveDaysFromTomorrow) {
  // A horizon of 0 is raised to 1 and 400 is cut to 365; values within the range pass unchanged.
  for (const auto& [horizon, points, last] : std::vector<std::tuple<uint32_t, size_t, int64_t>>{
           {0, 1, 1}, {1, 1, 1}, {90, 90, 90}, {365, 365, 365}, {400, 365, 365}}) {
    const auto r = project(1000, horizon);
    // Has to stop the test on a wrong size, since front() and back() below need a filled timeline.
    ASSERT_EQ(r.timeline.size(), points) << horizon;
    EXPECT_EQ(r.timeline.front().date, engine_date(1));
    EXPECT_EQ(r.timeline.back().date, engine_date(last)) << horizon;
  }
}

TEST_F(ForecastEngine, SafetyBufferDecidesPressureDays) {
  struct Case {
    double start;
    double monthly_recurring;
    double buffer;
  };
  // The buffers fit the largest of three amounts: 200, a twentieth of the start and the monthly
  // charges. So 1000 with 150 gives 200, 10000 gives 500, 900 of charges gives 900, and a negative
  // start still gives 200.
  const std::vector<Case> cases = {{1000, 150, 200}, {10000, 150, 500}, {1000, 900, 900}, {-5000, 0, 200}};
  for (const auto& c : cases) {
    models.recurring_charges.clear();
    // Never placed (no anchor), yet counted in the buffer.
    if (c.monthly_recurring > 0) models.recurring_charges.push_back(charge_row("RENT", c.monthly_recurring));
    // Day 1 lands the balance exactly on the buffer, then a cent below it.
    for (const double below : {0.0, 0.01}) {
      // The change carries the balance from the start to the buffer: 1000 - 200 = 800 is spent.
      // From -5000 it is -5200, which has to come in as income, so a payday signal with full
      // confidence brings it.
      const double change = c.start - c.buffer + below;
      const auto r = change >= 0 ? project(c.start, 1, {flow(change, 1)})
                                 : project(c.start, 1, {}, {signal(SignalType::PaydayExpected, -change, 1.0f, engine_date(1))});
      // A balance equal to the buffer is not yet pressure; one cent less is.
      EXPECT_EQ(r.timeline[0].is_pressure_point, below > 0) << c.start << " " << c.monthly_recurring << " " << below;
    }
  }
}

TEST_F(ForecastEngine, RecurringItemsFallOnTheirDays) {
  // Last seen 3 days ago: a weekly stream first falls on day 4.
  models.income_streams = {stream("ACME", 2000, "weekly", engine_date(-3))};
  // NETFLIX is anchored on the 31st, so June gives the 30th. GYM has no anchor and must not appear
  // on any day.
  models.recurring_charges = {charge_row("NETFLIX", 15.99, "monthly", "2024-05-31"), charge_row("GYM", 50)};
  const auto r = project(1000, 90);
  std::vector<std::string> pay_days;
  std::vector<std::string> charge_days;
  for (const auto& p : r.timeline) {
    // Pay and charges share one event list per day, and is_income is what separates them.
    for (const auto& e : p.recurring_events) (e.is_income ? pay_days : charge_days).push_back(p.date);
  }
  EXPECT_EQ(pay_days.front(), engine_date(4));
  // Days 4, 11 and so on up to 88 fit in the 90: (88 - 4) / 7 + 1 = 13.
  EXPECT_EQ(pay_days.size(), 13u);
  // Day 90 is 2024-09-13, so the charge of 30 September is already outside.
  EXPECT_EQ(charge_days, (std::vector<std::string>{"2024-06-30", "2024-07-31", "2024-08-31"}));
  const auto& payday = r.timeline[3];
  ASSERT_EQ(payday.recurring_events.size(), 1u);
  EXPECT_EQ(payday.recurring_events[0].category, "Income");
  EXPECT_EQ(payday.predicted_income, 2000);
  // GYM is never placed but still committed: 50 x (90 / 30).
  EXPECT_DOUBLE_EQ(r.summary.total_recurring_committed, 15.99 * 3 + 150);
  // Counts the charges given to the forecast, including GYM, which was not placed.
  EXPECT_EQ(r.model_metadata.recurring_charges_detected, 2u);
  EXPECT_EQ(r.model_metadata.income_sources_detected, 1u);
}

TEST_F(ForecastEngine, CommittedChargesPerPeriod) {
  // Counts whole periods in 90 days, with at least one: 90 / 7 gives 12, 90 / 14 gives 6, and the
  // semiannual and annual charges still count once. An unknown frequency is counted like a monthly
  // one.
  const std::vector<std::pair<const char*, double>> cases = {
      {"weekly", 12}, {"biweekly", 6}, {"monthly", 3}, {"quarterly", 1}, {"semiannual", 1}, {"annual", 1}, {"odd", 3}};
  for (const auto& [frequency, times] : cases) {
    models.recurring_charges = {charge_row("X", 10, frequency)};
    EXPECT_DOUBLE_EQ(project(1000, 90).summary.total_recurring_committed, 10 * times) << frequency;
  }
}

TEST_F(ForecastEngine, DatedFlowsNeverBeforeTheirDate) {
  today(-146);  // 2024-01-21
  // Unlike a recurring charge, which is not due on its anchor, a dated flow does happen on its own
  // date. The monthly one then follows the clamped month ends, and the single one does not return.
  const std::vector<DatedFlow> flows = {{"monthly", "monthly", 10, *time::parse_ymd("2024-01-31")},
                                        {"once", std::nullopt, 7, *time::parse_ymd("2024-02-10")}};
  // Day 75 is 2024-04-03, which leaves room for the March date but not for one in April.
  const auto r = project(1000, 75, flows);
  std::vector<std::pair<std::string, double>> spending;
  for (const auto& p : r.timeline) {
    if (p.predicted_spending != 0) spending.emplace_back(p.date, p.predicted_spending);
    // Dated flows go into the day's spending without being listed as recurring events.
    EXPECT_TRUE(p.recurring_events.empty());
  }
  EXPECT_EQ(spending, (std::vector<std::pair<std::string, double>>{
                          {"2024-01-31", 10}, {"2024-02-10", 7}, {"2024-02-29", 10}, {"2024-03-31", 10}}));
}

TEST_F(ForecastEngine, SignalsAreWeightedByConfidence) {
  // Each amount is scaled by its confidence: day 1 gains 100 x 0.5 + 100 x 0.25 = 75 and day 2
  // loses 80 x 0.5 = 40.
  const std::vector<ForecastSignal> signals = {
      signal(SignalType::RefundPending, 100, 0.5f, engine_date(1)),
      signal(SignalType::PaydayExpected, 100, 0.25f, engine_date(1)),
      signal(SignalType::RefundPending, 100, 1.0f, std::nullopt),
      signal(SignalType::UpcomingBill, 80, 0.5f, engine_date(2)),
      signal(SignalType::TrialExpiring, std::nullopt, 1.0f, engine_date(2)),
  };
  const auto r = project(1000, 3, {}, signals);
  EXPECT_EQ(r.timeline[0].predicted_income, 75);
  EXPECT_EQ(r.timeline[0].signals.size(), 2u);
  EXPECT_EQ(r.timeline[1].predicted_spending, 40);
  // The signal without an amount is still listed on its day, although it moves no money.
  EXPECT_EQ(r.timeline[1].signals.size(), 2u);
  EXPECT_TRUE(r.timeline[2].signals.empty());
  // 1000 + 75 - 40. The undated refund is not in the balance, but the signal count below includes
  // it.
  EXPECT_EQ(r.ending_balance_predicted, 1035);
  EXPECT_EQ(r.model_metadata.signal_count, 5u);
}

TEST_F(ForecastEngine, EverydaySpendingBandAndRates) {
  // Sets plain everyday spending of 30 a day with no charges or pay, so the figures below can be
  // worked out by hand: after four days 1000 - 4 x 30 = 880.
  models.baseline.daily_rate = 30;
  models.baseline.daily_std_dev = 2;
  const auto r = project(1000, 30);
  EXPECT_EQ(r.timeline[0].predicted_spending, 30);
  EXPECT_EQ(r.timeline[3].predicted_balance, 880);
  EXPECT_EQ(r.timeline[3].upper_bound, 884);  // sqrt(4) x 2
  EXPECT_EQ(r.timeline[3].lower_bound, 876);
  // Burn rates are signed, so a falling balance gives a negative rate; the monthly one is 30 times
  // the daily one.
  EXPECT_EQ(r.daily_burn_rate, -30);
  EXPECT_EQ(r.monthly_burn_rate, -900);
  EXPECT_EQ(r.days_until_zero, 34u);  // ceil(1000 / 30)
  EXPECT_EQ(r.summary.total_predicted_spending, 900);
  // The starting balance has no part in this figure: no income less 900 of spending is -900.
  EXPECT_EQ(r.summary.discretionary_budget, -900);
  // Everyday spending is not taken off here: the full 1000 stays although the forecast falls to
  // 100.
  EXPECT_EQ(r.safe_to_spend_today, 1000);
  // Equal spending every day: the last day is the biggest; the lowest balance is last too.
  EXPECT_EQ(r.summary.biggest_expense_date, engine_date(30));
  EXPECT_EQ(r.summary.lowest_balance_date, engine_date(30));
  EXPECT_EQ(r.summary.lowest_balance_amount, 100);
  // No recurring charge falls on that day, so there is no merchant to name.
  EXPECT_EQ(r.summary.biggest_expense_merchant, "");

  // No run-out without a positive start and a falling balance.
  EXPECT_FALSE(project(0, 30).days_until_zero.has_value());
  models.baseline.daily_rate = 0;
  EXPECT_FALSE(project(1000, 30).days_until_zero.has_value());

  // The trend is held within half the rate; the factors scale the day; the
  // daily cost of the placed charges comes off.
  models.baseline.daily_rate = 10;
  models.baseline.daily_trend = 1;
  models.baseline.daily_std_dev = 0;
  // Sunday is the last entry, so the factor 2 doubles day 1 and leaves the Monday after it alone.
  models.baseline.weekday_factors = {1, 1, 1, 1, 1, 1, 2};  // day 1 is a Sunday
  // It has no anchor and causes no event, but its daily cost still lowers the everyday spending.
  models.recurring_charges = {charge_row("X", 365, "annual")};  // 1 a day
  const auto adjusted = project(1000, 10);
  // The order of steps matters: the trend is added first, the factor applied next and the charge's
  // daily cost taken off last, giving 21. Day 2 gives 11, and day 10 gives 14 because its trend of
  // 10 is held at half the rate, 5.
  EXPECT_EQ(adjusted.timeline[0].predicted_spending, (10 + 1) * 2 - 1);
  EXPECT_EQ(adjusted.timeline[1].predicted_spending, 10 + 2 - 1);
  EXPECT_EQ(adjusted.timeline[9].predicted_spending, 10 + 5 - 1);
}

TEST_F(ForecastEngine, BiggestExpenseNamesTheDaysFirstCharge) {
  // Pay and two charges share an anchor, so all three fall on 2024-06-20, day 5 of the forecast
  // and index 4 of the timeline.
  models.income_streams = {stream("ACME", 500, "monthly", "2024-05-20")};
  models.recurring_charges = {charge_row("RENT", 900, "monthly", "2024-05-20"),
                              charge_row("GYM", 40, "monthly", "2024-05-20")};
  const auto r = project(5000, 20);
  EXPECT_EQ(r.summary.biggest_expense_date, "2024-06-20");
  // 900 + 40: the charges of the day are added up and the pay of 500 is not set against them.
  EXPECT_EQ(r.summary.biggest_expense_amount, 940);
  EXPECT_EQ(r.summary.biggest_expense_merchant, "RENT");
  const auto& day = r.timeline[4];
  ASSERT_EQ(day.recurring_events.size(), 3u);
  // Pay comes before the charges, so the merchant named above has to be the first event that is
  // not income, not simply the first event.
  EXPECT_TRUE(day.recurring_events[0].is_income);
  EXPECT_EQ(day.recurring_events[1].merchant, "RENT");
}

TEST_F(ForecastEngine, PressureRuns) {
  // Buffer 200. Day 1 down to 100, day 2 back to 600, days 3-5 at 100.
  const std::vector<DatedFlow> flows = {flow(900, 1), flow(500, 3)};
  const std::vector<ForecastSignal> signals = {signal(SignalType::PaydayExpected, 500, 1.0f, engine_date(2))};
  const auto r = project(1000, 5, flows, signals);
  // Neighbouring pressure days merge into one point, so four low days give two: day 1 alone, and
  // days 3 to 5 together. The recovery on day 2 is what splits them.
  ASSERT_EQ(r.pressure_points.size(), 2u);
  EXPECT_EQ(r.pressure_points[0].date, engine_date(1));
  EXPECT_EQ(r.pressure_points[1].date, engine_date(3));  // equal lows: the earliest
  EXPECT_EQ(r.pressure_points[1].lower_bound, 100);
  EXPECT_EQ(r.pressure_points[1].severity, "warning");

  // Severity from the lowest lower bound.
  for (const auto& [low, severity] : std::vector<std::pair<double, const char*>>{
           {-0.01, "critical"}, {0, "danger"}, {99.99, "danger"}, {100, "warning"}}) {
    // Spending 1000 - low leaves exactly low, since without a daily deviation the lower bound
    // equals the balance. Below 0 is critical, from 0 up to but not including 100 is danger, and
    // 100 or more under the buffer is a warning.
    const auto one = project(1000, 1, {flow(1000 - low, 1)});
    ASSERT_EQ(one.pressure_points.size(), 1u) << low;
    EXPECT_EQ(one.pressure_points[0].lower_bound, low);
    EXPECT_EQ(one.pressure_points[0].severity, severity) << low;
  }

  // With nothing going out the balance stays at 1000, well above the buffer of 200.
  EXPECT_TRUE(project(1000, 30).pressure_points.empty());
}

TEST_F(ForecastEngine, PressureAroundIncomeOnlyGetsTheNoEventAdvice) {
  // Last paid six days ago, so the weekly pay falls on day 1 and lifts the balance to -400. The
  // three days are equally low and form one run, dated at its first day.
  models.income_streams = {stream("ACME", 100, "weekly", engine_date(-6))};
  const auto r = project(-500, 3);
  ASSERT_EQ(r.pressure_points.size(), 1u);
  EXPECT_EQ(r.pressure_points[0].date, engine_date(1));
  EXPECT_EQ(r.pressure_points[0].severity, "critical");
  // The payday lies within the window but is no charge, so the advice falls back to the text
  // without events.
  EXPECT_TRUE(r.pressure_points[0].converging_events.empty());
  EXPECT_EQ(r.pressure_points[0].suggestion,
            "Your balance may go negative. Consider deferring non-essential spending.");
}

TEST_F(ForecastEngine, HistorySpanSetsTheConfidenceLevel) {
  for (const auto& [span, level] : std::vector<std::pair<int64_t, const char*>>{
           {0, "low"}, {89, "low"}, {90, "medium"}, {179, "medium"}, {180, "high"}}) {
    // The span is the distance between the oldest and newest readable dates, so the row 10 days
    // back cancels out. The row with a numeric date adds nothing to the span but is counted among
    // the three transactions. The level changes at exactly 90 and 180 days.
    txs = {{{"date", engine_date(-10)}}, {{"date", engine_date(-10 - span)}}, {{"date", 5}}};
    const auto meta = project(0, 1).model_metadata;
    EXPECT_EQ(meta.history_span_days, span);
    EXPECT_EQ(meta.confidence_level, level) << span;
    EXPECT_EQ(meta.transaction_count, 3u);
  }
  // Month 13 is not a date, which leaves a single usable day and a span of 0.
  txs = {{{"date", "2024-01-01"}}, {{"date", "2024-13-01"}}};
  EXPECT_EQ(project(0, 1).model_metadata.history_span_days, 0u);
  // The sync time comes from the clock, not from the newest transaction.
  EXPECT_EQ(project(0, 1).model_metadata.last_sync, "2024-06-15T09:00:00");
}

TEST_F(ForecastEngine, RecordsWriteEveryField) {
  // A start of -20 with nothing planned gives one pressure day. It also leaves days_until_zero
  // unset, which is written as null instead of being left out.
  const Value empty = to_json(project(-20, 1));
  EXPECT_EQ(empty["pressure_points"].size(), 1u);
  EXPECT_EQ(empty["days_until_zero"], nullptr);
  // Compares the whole text, so a renamed, added or dropped field fails here. Keys come out in
  // alphabetical order and whole amounts keep their ".0".
  EXPECT_EQ(json::dump(empty["timeline"][0]),
            R"({"date":"2024-06-16","is_pressure_point":true,"lower_bound":-20.0,"predicted_balance":-20.0,)"
            R"("predicted_income":0.0,"predicted_spending":0.0,"recurring_events":[],"signals":[],"upper_bound":-20.0})");
  EXPECT_EQ(to_json(project(1000, 1))["pressure_points"], Value::array());

  // A balance that is not a number writes null; nothing fails.
  const Value nan = to_json(project(std::numeric_limits<double>::quiet_NaN(), 2));
  EXPECT_EQ(nan["starting_balance"], nullptr);
  EXPECT_EQ(nan["timeline"][1]["predicted_balance"], nullptr);
  EXPECT_EQ(nan["summary"]["lowest_balance_amount"], nullptr);
  // Unlike the balances, this one falls back to 0 and stays a number for the reader.
  EXPECT_EQ(nan["safe_to_spend_today"], 0.0);

  // Optional fields without a value are written as null. The confidence is a float and must still
  // print as 0.8, not as the longer digits that widening it to a double would show.
  ForecastSignal s = signal(SignalType::RefundPending, std::nullopt, 0.8f, std::nullopt);
  s.source = "email";
  EXPECT_EQ(json::dump(to_json(s)),
            R"({"amount":null,"confidence":0.8,"date":null,"detail":"","merchant":null,"raw_id":null,)"
            R"("signal_type":"RefundPending","source":"email","title":""})");
  EXPECT_EQ(json::dump(to_json(ModelMetadata{})),
            R"({"confidence_level":"","history_span_days":0,"income_sources_detected":0,"last_sync":"",)"
            R"("recurring_charges_detected":0,"signal_count":0,"transaction_count":0})");
  // A default result must already carry the full set of keys, so readers need not test for a
  // missing one.
  const Value result = to_json(ForecastResult{});
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"daily_burn_rate", "days_until_zero", "ending_balance_lower",
                                            "ending_balance_predicted", "ending_balance_upper", "model_metadata",
                                            "monthly_burn_rate", "pressure_points", "safe_to_spend_today",
                                            "starting_balance", "summary", "timeline"}));
  EXPECT_EQ(result["summary"].size(), 9u);
}

// The whole engine over a small history: biweekly pay, a monthly subscription
// whose display name comes from its profile, everyday card spending.
TEST_F(ForecastEngine, FromTransactionsToForecast) {
  // Amounts are signed text, as the parser of stored transactions gets them: deposits positive,
  // payments negative.
  auto tx = [](std::string date, std::string amount, std::string description, std::string type, std::string category) {
    return Value{{"account_type", "checking"}, {"amount", std::move(amount)}, {"category", std::move(category)},
                 {"date", std::move(date)},    {"description", std::move(description)}, {"status", "posted"},
                 {"tx_type", std::move(type)}};
  };
  // Nine paydays from 116 to 4 days ago. The next ones are therefore 14 - 4 = 10 and 24 days
  // ahead, and day 38 is past the horizon of 30.
  for (int64_t back = 4; back < 120; back += 14) {
    txs.push_back(tx(engine_date(-back), "2500.00", "INITECH", "deposit", "Income"));
  }
  // Last charged on 10 June, so the one charge within 30 days is on 10 July.
  for (const char* d : {"2024-02-10", "2024-03-10", "2024-04-10", "2024-05-10", "2024-06-10"}) {
    txs.push_back(tx(d, "-15.99", "NETFLIX", "card_payment", "Entertainment"));
  }
  // Small purchases every third day stand for everyday spending, which has to stay out of the
  // recurring charges.
  for (int64_t back = 1; back < 100; back += 3) {
    txs.push_back(tx(engine_date(-back), "-20.00", "CORNER SHOP", "card_payment", "Shopping"));
  }
  const analysis::MerchantProfileLookup lookup = [](std::string_view name) -> std::optional<merchants::MerchantProfile> {
    if (name != "NETFLIX") return std::nullopt;
    merchants::MerchantProfile p;
    p.display_name = "Netflix";
    p.display_category = "Entertainment";
    merchants::ProductInfo& product = p.products["standard"];
    product.is_recurring = true;
    product.cancellable = true;
    return p;
  };
  // Balances are added with their signs, so the card debt lowers the start: 3000 - 500 = 2500.
  const std::vector<SignedBalance> balances = {{"chk", 3000.0}, {"card", -500.0}};
  const auto r = forecast_balance(txs, balances, {}, 30, {}, {}, lookup);
  EXPECT_EQ(r.starting_balance, 2500);
  EXPECT_EQ(r.model_metadata.income_sources_detected, 1u);
  ASSERT_EQ(r.model_metadata.recurring_charges_detected, 1u);
  std::vector<std::string> pay_days;
  for (const auto& p : r.timeline) {
    for (const auto& e : p.recurring_events) {
      if (e.is_income) pay_days.push_back(p.date);
      if (!e.is_income) {
        EXPECT_EQ(p.date, "2024-07-10");
        EXPECT_EQ(e.display_name, "Netflix");
        EXPECT_EQ(e.amount, 15.99);
      }
    }
  }
  EXPECT_EQ(pay_days, (std::vector<std::string>{engine_date(10), engine_date(24)}));
  EXPECT_EQ(r.summary.total_predicted_income, 5000);
  // More than the subscription alone, which shows that the everyday spending was added; the exact
  // estimate is left open.
  EXPECT_GT(r.summary.total_predicted_spending, 15.99);
  // The history runs from 2024-02-10 to 2024-06-14, 125 days, which lies between the limits of 90
  // and 180.
  EXPECT_EQ(r.model_metadata.confidence_level, "medium");
}

}  // namespace
}  // namespace kiru::planning
