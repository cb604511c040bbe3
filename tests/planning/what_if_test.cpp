/*
 * Checks the what-if simulator from scenario parsing to finished results, with the clock held at
 * 09:00 on one day and the time zone at UTC so that dates and window lengths come out as literals.
 * A JSON scenario passes through the reader, then into a forward run, which forecasts over a
 * changed history, or a backward replay, which goes through past days again with the change
 * applied. Some tests call the steps beneath those two directly, such as history rewriting,
 * labels, insight text, investment growth and suggested cuts.
 */
#include "planning/simulator/what_if.h"
#include "planning/simulator/what_if_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/record_fields.h"
#include "common/numbers.h"
#include "common/time.h"
#include "planning/simulator/forecast.h"
#include "support/env.h"
#include "support/clock.h"

namespace kiru::planning {
namespace {

using json::Value;

// Today is Saturday 2024-06-15.
constexpr int64_t WHAT_IF_TODAY = 19889;
// Negative offsets lie in the past: -1 gives 2024-06-14 and 1 gives 2024-06-16.
std::string what_if_date(int64_t offset) { return time::format_ymd(time::civil_from_days(WHAT_IF_TODAY + offset)); }

// The sign alone does not decide what counts as spending. Later expectations treat a positive
// amount with tx_type "credit" as money spent, but leave a positive "card_payment" alone.
Value what_if_tx(std::string date, std::string amount, std::string description, std::optional<std::string> category,
                 std::string account_type = "checking", std::string tx_type = "card_payment") {
  Value tx{{"date", date},
           {"amount", amount},
           {"description", description},
           {"account_type", account_type},
           {"tx_type", tx_type},
           {"status", "posted"}};
  // Without a category the key is left out altogether, which is how a test builds an uncategorized
  // record.
  if (category) tx["category"] = *category;
  return tx;
}

class WhatIfTest : public ::testing::Test {
 protected:
  // The simulator calls take no date, so today has to come from this clock. Moving it shifts the
  // window edges and the expected dates.
  test::FixedClock clock_{test::day_at(WHAT_IF_TODAY, std::chrono::hours(9))};

  // A refused scenario is recorded as a failure without ending the test, because a fatal ASSERT
  // cannot be used in a function that returns a value. The default scenario only lets the caller
  // carry on.
  static WhatIfScenario scenario(Value v) {
    auto s = read_what_if_scenario(v);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error());
    return s.value_or(WhatIfScenario{});
  }
  // Parses and runs in one call against a single account. With the default empty history a
  // scenario has no past records to change, so results depend on the window and the balance alone.
  Result<WhatIfResult> run(const Value& s, const std::vector<Value>& txs = {}, double balance = 1000.0) {
    const std::vector<SignedBalance> balances = {{"acc", balance}};
    return run_what_if(txs, balances, scenario(s), {}, analysis::MerchantProfileLookup{});
  }

  test::EnvVar tz_{"TZ", "UTC"};
};

TEST_F(WhatIfTest, ReaderTakesObjectsAndNineElementArrays) {
  // The array form is positional: direction, scenario type, merchant and category come first, and
  // the horizon and the investment return come last. A null leaves its field unset, as the
  // category shows.
  auto array = read_what_if_scenario(Value::array({"Backward", "CancelSubscription", "Netflix", nullptr, nullptr,
                                                   nullptr, "2024-01-01", 30, 7.5}));
  ASSERT_TRUE(array.has_value()) << array.error();
  EXPECT_EQ(array->direction, WhatIfDirection::Backward);
  EXPECT_EQ(array->merchant, "Netflix");
  EXPECT_FALSE(array->category.has_value());
  EXPECT_EQ(array->horizon_days, 30u);
  EXPECT_EQ(array->investment_return_pct, 7.5);

  // An unknown key such as "colour" is ignored, a null merchant reads as absent, and the integer
  // 20 is accepted as a floating-point amount. The horizon is the largest 32-bit unsigned value,
  // so it is the last one that fits.
  auto object = read_what_if_scenario(Value{{"direction", "Forward"},
                                            {"scenario_type", "AddExpense"},
                                            {"amount", 20},
                                            {"merchant", nullptr},
                                            {"horizon_days", 4294967295u},
                                            {"colour", "blue"}});
  ASSERT_TRUE(object.has_value()) << object.error();
  EXPECT_EQ(object->scenario_type, ScenarioType::AddExpense);
  EXPECT_EQ(object->amount, 20.0);
  EXPECT_FALSE(object->merchant.has_value());
  EXPECT_EQ(to_json(*object)["merchant"], nullptr);
  EXPECT_EQ(to_json(*object)["scenario_type"], "AddExpense");

  const Value base{{"direction", "Forward"}, {"scenario_type", "CancelSubscription"}};
  auto with = [&](const char* key, Value v) {
    Value out = base;
    out[key] = std::move(v);
    return out;
  };
  // Arrays of eight and ten elements fail on either side of the required nine. The horizon must be
  // a JSON integer, so 90.0 is refused although it is whole, and 4294967296 is one past the 32-bit
  // limit. Direction and scenario type are both mandatory, and a number in quotes does not pass as
  // an amount.
  const std::vector<Value> refused = {
      Value::array({"Forward", "AddExpense", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
      Value::array({"Forward", "AddExpense", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}),
      with("horizon_days", 90.0),
      with("horizon_days", -1),
      with("horizon_days", 4294967296u),
      with("scenario_type", "CancelEverything"),
      with("direction", "Sideways"),
      with("merchant", 5),
      with("amount", "20"),
      Value{{"direction", "Forward"}},
      Value{{"scenario_type", "AddExpense"}},
      Value("AddExpense"),
  };
  for (const auto& v : refused) {
    auto s = read_what_if_scenario(v);
    ASSERT_FALSE(s.has_value()) << v.dump();
    EXPECT_TRUE(s.error().starts_with("Invalid scenario: ")) << s.error();
  }
}

TEST_F(WhatIfTest, ForwardWindowImpactAndInsight) {
  struct Case {
    Value horizon;
    uint32_t months;
    size_t points;
  };
  // Months are the horizon divided by 30 and rounded up, so 91 days make 4 and a missing horizon
  // of 90 days makes 3. The timeline is held between 1 and 365 points, but the month count still
  // follows the requested horizon: 400 days give 14 months and 365 points.
  for (const auto& c : std::vector<Case>{{nullptr, 3, 90}, {91, 4, 91}, {0, 0, 1}, {400, 14, 365}}) {
    auto r = run(Value{{"direction", "Forward"}, {"scenario_type", "InvestInstead"}, {"merchant", "Gym"},
                       {"horizon_days", c.horizon}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->months_in_window, c.months) << c.horizon;
    EXPECT_EQ(r->modified_forecast.size(), c.points);
    EXPECT_EQ(r->monthly_impact, 0.0);
    // The comparison also proves that a value is present: InvestInstead reports an investment of 0
    // when nothing was saved, while AddExpense below reports none at all.
    EXPECT_EQ(r->investment_value, 0.0);
  }
  // With no amount given, the added expense costs nothing, and the run still succeeds with the
  // default three-month window.
  auto added = run(Value{{"direction", "Forward"}, {"scenario_type", "AddExpense"}});
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->difference, 0.0);
  EXPECT_FALSE(added->investment_value.has_value());
  EXPECT_EQ(added->insight, "Adding that would cost ~$0/mo ($0 over 3 months).");

  // A missing merchant is an error, unlike a merchant that matches nothing, which the Gym runs
  // above accept with zero impact.
  for (const char* kind : {"CancelSubscription", "InvestInstead"}) {
    auto r = run(Value{{"direction", "Forward"}, {"scenario_type", kind}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), std::string(kind) + " requires a merchant");
  }
  auto no_category = run(Value{{"direction", "Forward"}, {"scenario_type", "CancelCategory"}});
  ASSERT_FALSE(no_category.has_value());
  EXPECT_EQ(no_category.error(), "CancelCategory requires a category");

  // A flat forecast at exactly 0 never goes below it.
  auto flat = run(Value{{"direction", "Forward"}, {"scenario_type", "SwitchToAnnual"}}, {}, 0.0);
  ASSERT_TRUE(flat.has_value());
  EXPECT_FALSE(flat->goes_negative.has_value());
  // One cent below zero is enough. The first forecast day is tomorrow, so that is the date
  // reported, not today.
  auto below = run(Value{{"direction", "Forward"}, {"scenario_type", "SwitchToAnnual"}}, {}, -0.01);
  EXPECT_EQ(below->goes_negative, what_if_date(1));

  // Amounts are rounded to whole dollars in the text only: 15.99 shows as $16 and 47.97 as $48.
  EXPECT_EQ(what_if_insight(WhatIfDirection::Forward, "Cancelling", "Netflix", 47.97, 15.99, 3),
            "Cancelling Netflix would save you ~$16/mo ($48 over 3 months).");
  // At a zero return the result is plain addition, 10 a month for 3 months.
  EXPECT_EQ(invested_value(-0.0 + 10.0, 3, 0.0), 30.0);
  // ReduceSpending falls back to 30 percent when no amount is given.
  EXPECT_EQ(scenario_label(scenario(Value{{"direction", "Forward"}, {"scenario_type", "ReduceSpending"}})),
            "Reducing spending by 30% on");
  // The half in -12.5 is not rounded away from zero, so the label says -12 rather than -13.
  EXPECT_EQ(scenario_label(scenario(Value{{"direction", "Forward"}, {"scenario_type", "IncomeChange"}, {"amount", -12.5}})),
            "Changing income by -12% for");
}

TEST_F(WhatIfTest, ChangedHistoryByKind) {
  const std::vector<Value> txs = {
      what_if_tx("2024-06-01", "-40.00", "FRESH MARKET", "Groceries"),
      what_if_tx("2024-06-02", "30.00", "FRESH MARKET", "Groceries", "credit"),
      what_if_tx("2024-06-03", "10.00", "FRESH MARKET", "Groceries"),
      what_if_tx("2024-06-04", "-12.00", "CORNER CAFE", std::nullopt),
      what_if_tx("2024-06-05", "-8.00", "CORNER CAFE", "Dining"),
      what_if_tx("2024-06-06", "2000.00", "ACME PAYROLL", "Income"),
  };
  auto amounts = [](const std::vector<Value>& list) {
    std::vector<std::string> out;
    for (const auto& t : list) out.push_back(t["amount"].get<std::string>());
    return out;
  };
  // Takes the scenario by value so that the direction, which the reader insists on, can be filled
  // in without each case spelling it out.
  auto changed = [&](Value s) {
    s["direction"] = "Forward";
    auto out = what_if_changed_history(txs, scenario(s));
    EXPECT_TRUE(out.has_value());
    return out.value_or(std::vector<Value>{});
  };
  using Texts = std::vector<std::string>;
  // "Uncategorized" selects the record that has no category key, so only the -12.00 row
  // disappears.
  EXPECT_EQ(amounts(changed({{"scenario_type", "CancelCategory"}, {"category", "Uncategorized"}})),
            (Texts{"-40.00", "30.00", "10.00", "-8.00", "2000.00"}));
  // Category names are matched with case, so "groceries" finds nothing and the history comes back
  // unchanged.
  EXPECT_EQ(changed({{"scenario_type", "CancelCategory"}, {"category", "groceries"}}), txs);
  // Halving touches the two Groceries rows that count as spending: -40.00 becomes -20.00 and the
  // "credit" row goes from 30.00 to 15.00. The positive card payment of 10.00 is in the same
  // category but is not spending, so it stays.
  EXPECT_EQ(amounts(changed({{"scenario_type", "ReduceSpending"}, {"category", "Groceries"}, {"amount", 50}})),
            (Texts{"-20.00", "15.00", "10.00", "-12.00", "-8.00", "2000.00"}));
  // With neither category nor amount, the default 30 percent applies to spending in every
  // category, including the uncategorized row: -12.00 becomes -8.40. Income keeps its 2000.00.
  EXPECT_EQ(amounts(changed({{"scenario_type", "ReduceSpending"}})),
            (Texts{"-28.00", "21.00", "10.00", "-8.40", "-5.60", "2000.00"}));
  EXPECT_EQ(amounts(changed({{"scenario_type", "IncomeChange"}, {"amount", 10}, {"merchant", "ACME PAYROLL"}})),
            (Texts{"-40.00", "30.00", "10.00", "-12.00", "-8.00", "2200.00"}));
  // Merchants, unlike categories, match regardless of case. Both cafe rows go, whatever their
  // category.
  EXPECT_EQ(amounts(changed({{"scenario_type", "CancelSubscription"}, {"merchant", "corner cafe"}})),
            (Texts{"-40.00", "30.00", "10.00", "2000.00"}));

  // The new rows are appended behind the untouched originals, newest first, at 7, 14 and 21 days
  // ago. The positive amount of 20 is stored as "-20.00", and the description and category get
  // fallback texts because the scenario names neither.
  auto added = changed({{"scenario_type", "AddExpense"}, {"amount", 20}, {"frequency", "weekly"}});
  ASSERT_EQ(added.size(), txs.size() + 3);
  for (int k = 1; k <= 3; ++k) {
    const Value& a = added[txs.size() + k - 1];
    EXPECT_EQ(a["date"], what_if_date(-7 * k));
    EXPECT_EQ(a["amount"], "-20.00");
    EXPECT_EQ(a["description"], "New Expense");
    EXPECT_EQ(a["category"], "Other");
  }
}

// The forward run forecasts over the changed history without copying the records
// it keeps; its forecast must be the one of the copied history, for every kind.
TEST_F(WhatIfTest, ForwardForecastIsTheCopiedHistorysForecast) {
  // Six rounds build repeating patterns for the forecast to find. The two payroll lines interleave
  // into one deposit every 7 days (1, 8, 15, 22 days ago and so on), while the other rows repeat
  // over 30-day rounds. The list is not in date order.
  std::vector<Value> txs;
  for (int m = 0; m < 6; ++m) {
    txs.push_back(what_if_tx(what_if_date(-30 * m - 3), "-15.99", "NETFLIX.COM", "Entertainment"));
    txs.push_back(what_if_tx(what_if_date(-30 * m - 5), "-1200.00", "OAK RENTALS", "Housing"));
    txs.push_back(what_if_tx(what_if_date(-14 * m - 1), "2000.00", "ACME PAYROLL", "Income", "checking", "ach"));
    txs.push_back(what_if_tx(what_if_date(-14 * m - 8), "2000.00", "ACME PAYROLL", "Income", "checking", "ach"));
    for (int w = 0; w < 4; ++w) {
      txs.push_back(what_if_tx(what_if_date(-30 * m - 7 * w - 2), "-85.50", "FRESH MARKET", "Groceries"));
    }
    txs.push_back(what_if_tx(what_if_date(-30 * m - 9), "45.00", "FRESH MARKET", "Groceries", "credit"));
  }
  // Includes a merchant that matches nothing and one written in different case from its records,
  // so both an unchanged history and a case-blind match are compared.
  const Value kinds[] = {
      {{"scenario_type", "CancelSubscription"}, {"merchant", "Netflix.com"}},
      {{"scenario_type", "CancelSubscription"}, {"merchant", "NO SUCH SHOP"}},
      {{"scenario_type", "InvestInstead"}, {"merchant", "FRESH MARKET"}},
      {{"scenario_type", "CancelCategory"}, {"category", "Housing"}},
      {{"scenario_type", "ReduceSpending"}, {"category", "Groceries"}, {"amount", 50}},
      {{"scenario_type", "ReduceSpending"}},
      {{"scenario_type", "IncomeChange"}, {"amount", -20}},
      {{"scenario_type", "AddExpense"}, {"amount", 300}, {"frequency", "biweekly"}},
      {{"scenario_type", "SwitchToAnnual"}, {"merchant", "NETFLIX.COM"}},
  };
  const std::vector<SignedBalance> balances = {{"acc", 1500.0}};
  // Comparing the JSON form covers all serialized fields of a point at once.
  auto points = [](const std::vector<ForecastPoint>& timeline) {
    Value out = Value::array();
    for (const auto& p : timeline) out.push_back(to_json(p));
    return out;
  };
  // The typed run over the same records answers as the JSON one.
  std::vector<analytics::RecordFields> fields(txs.size());
  analytics::read_record_fields(txs, fields);
  // The models come from the unchanged history and are built when the callback is invoked. It
  // captures the records by reference, so they must outlive the runs below.
  const BaseModels base = [&] {
    return std::make_shared<const ForecastModels>(build_forecast_models(txs, {}, analysis::MerchantProfileLookup{}));
  };
  for (Value kind : kinds) {
    kind["direction"] = "Forward";
    const WhatIfScenario s = scenario(kind);
    auto typed = run_forward_what_if(fields, balances, s, {}, analysis::MerchantProfileLookup{}, base);
    ASSERT_TRUE(typed.has_value()) << json::dump(kind);
    EXPECT_EQ(json::dump(to_json(*typed)), json::dump(to_json(*run(kind, txs, 1500.0)))) << json::dump(kind);
    auto copied = what_if_changed_history(txs, s);
    ASSERT_TRUE(copied.has_value()) << json::dump(kind);
    // The 90 days must equal the horizon a scenario gets when it names none, or the two timelines
    // would differ in length.
    const ForecastResult expected = forecast_balance(*copied, balances, {}, 90, {}, {}, analysis::MerchantProfileLookup{});
    auto r = run(kind, txs, 1500.0);
    ASSERT_TRUE(r.has_value()) << json::dump(kind);
    EXPECT_EQ(points(r->modified_forecast), points(expected.timeline)) << json::dump(kind);
    // The alternate spending of a forward run is the predicted spending of the changed forecast,
    // rounded to cents.
    EXPECT_EQ(r->total_alternate_spent, numbers::round_cents(expected.summary.total_predicted_spending))
        << json::dump(kind);
  }
}

ForecastPoint cut_point(std::vector<RecurringItem> items, double balance) {
  ForecastPoint p;
  p.date = what_if_date(1);
  p.predicted_balance = balance;
  p.recurring_events = std::move(items);
  return p;
}
// Items start out cancellable and are not marked as income here, so a test has to switch those
// flags for the ones that should be passed over.
RecurringItem cut_item(std::string merchant, std::string category, double amount, std::string frequency = "monthly") {
  RecurringItem i;
  i.merchant = std::move(merchant);
  i.category = std::move(category);
  i.amount = amount;
  i.frequency = std::move(frequency);
  i.cancellable = true;
  return i;
}

TEST_F(WhatIfTest, SuggestedCutsCoverTheShortfall) {
  // The same item on two days counts once; income and essential items never.
  RecurringItem income = cut_item("Payroll", "Income", 3000);
  income.is_income = true;
  RecurringItem rent = cut_item("Landlord", "Housing", 1500);
  rent.cancellable = false;
  std::vector<ForecastPoint> baseline = {
      cut_point({cut_item("Netflix", "Streaming", 15.0), cut_item("Tiny", "Apps", 5.0), income, rent}, 100),
      cut_point({cut_item("Netflix", "Streaming", 15.0), cut_item("Gym", "Fitness", 10.0, "weekly")}, 100),
  };
  // 30 points, lowest -15: a monthly shortfall of 15.
  std::vector<ForecastPoint> changed(30, cut_point({}, 10.0));
  changed[7].predicted_balance = -15.0;
  auto cuts = suggest_category_cuts(baseline, changed);
  ASSERT_EQ(cuts.size(), 2u);
  // A weekly 10 is taken as 4.33 payments a month, giving 43.30 and the first place in the list.
  // Half of that would be 21.65, more than the shortfall, so the cut stops at 15, which is 34.64
  // percent.
  EXPECT_EQ(cuts[0].category, "Fitness");
  EXPECT_DOUBLE_EQ(cuts[0].current_monthly, 43.3);
  EXPECT_DOUBLE_EQ(cuts[0].cut_amount, 15.0);
  EXPECT_EQ(cuts[0].cut_pct, 34.64);
  // Netflix counts as 15 a month although it appears on two days. Its cut stops at half, 7.50,
  // even though the shortfall is 15, and it is still offered after Fitness alone has covered the
  // gap. The 5-a-month "Tiny" item yields no suggestion.
  EXPECT_EQ(cuts[1].category, "Streaming");
  EXPECT_EQ(cuts[1].cut_pct, 50.0);
  EXPECT_EQ(cuts[1].cut_amount, 7.5);
  EXPECT_EQ(cuts[1].suggested_monthly, 7.5);

  // Seven categories qualify by size, but the list is limited to five.
  std::vector<RecurringItem> many;
  for (int i = 0; i < 7; ++i) many.push_back(cut_item("M" + std::to_string(i), "C" + std::to_string(i), 10.0 + i));
  EXPECT_EQ(suggest_category_cuts(std::vector<ForecastPoint>{cut_point(many, 0)}, changed).size(), 5u);
}

TEST_F(WhatIfTest, BackwardWindowAndBalances) {
  const Value back{{"direction", "Backward"}, {"scenario_type", "SwitchToAnnual"}};
  auto with_start = [&](Value start) {
    Value s = back;
    s["start_date"] = std::move(start);
    return s;
  };
  // Today itself is refused as well as a future date, since the replay needs at least one past
  // day.
  for (const Value& start : {Value(what_if_date(0)), Value(what_if_date(3))}) {
    auto r = run(with_start(start));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Backward replay start_date must be in the past");
  }
  struct Case {
    Value start;
    size_t points;
    uint32_t months;
  };
  // Both ends of the window are included, so a start yesterday gives 2 points. Without a start the
  // window reaches back 180 days, giving 181 points and 6 months. "03/01/2024" is not an accepted
  // date and falls back to that default instead of failing; read as 1 March it would give 107
  // points.
  for (const auto& c : std::vector<Case>{{Value(what_if_date(-1)), 2, 1}, {nullptr, 181, 6}, {"03/01/2024", 181, 6}}) {
    auto r = run(with_start(c.start));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->actual_timeline.size(), c.points);
    EXPECT_EQ(r->alternate_timeline.size(), c.points);
    EXPECT_EQ(r->months_in_window, c.months);
    EXPECT_EQ(r->actual_timeline.back().date, what_if_date(0));
  }

  const std::vector<Value> txs = {
      what_if_tx(what_if_date(-2), "-30.00", "CORNER CAFE", "Dining"),
      what_if_tx(what_if_date(-3), "30.00", "CORNER CAFE", "Dining", "credit"),
      what_if_tx(what_if_date(-4), "-50.00", "OWN ACCOUNT", "Transfers", "checking", "transfer"),
      what_if_tx(what_if_date(-400), "-999.00", "OLD", "Dining"),
      what_if_tx("someday", "-999.00", "UNDATED", "Dining"),
  };
  // The balances are added and rounded to cents: 1000.004 less 200 gives 800.00 for today.
  const std::vector<SignedBalance> balances = {{"a", 1000.004}, {"b", -200.0}};
  auto r = replay_what_if_backward(txs, balances, scenario(back));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->actual_timeline.back().balance, 800.0);
  // Going back from 800, the 30 spent, the "credit" row of 30 and the transfer of 50 are each
  // added back, giving 910. The transfer moves the balance but is missing from the 60 spent. The
  // row 400 days old and the one without a readable date affect neither figure.
  EXPECT_EQ(r->actual_timeline.front().balance, 910.0);
  EXPECT_EQ(r->total_actual_spent, 60.0);
  EXPECT_EQ(r->difference, 0.0);
}

TEST_F(WhatIfTest, BackwardScenarios) {
  std::vector<Value> txs;
  for (int m = 1; m <= 3; ++m) txs.push_back(what_if_tx(what_if_date(-30 * m), "-15.99", "NETFLIX", "Streaming"));
  txs.push_back(what_if_tx(what_if_date(-5), "-100.00", "FRESH MARKET", "Groceries"));
  const std::vector<SignedBalance> balances = {{"a", 1000.0}};
  auto replay = [&](Value s) {
    s["direction"] = "Backward";
    auto r = replay_what_if_backward(txs, balances, scenario(s));
    EXPECT_TRUE(r.has_value());
    return r.value_or(WhatIfResult{});
  };

  WhatIfResult cancel = replay({{"scenario_type", "CancelSubscription"}, {"merchant", "Netflix"}});
  // Three payments of 15.99 make 47.97. Spread over the default six months that is about 8 a
  // month, not the 15.99 of a single payment.
  EXPECT_EQ(cancel.difference, 47.97);
  EXPECT_EQ(cancel.insight, "If you had Cancelling Netflix months ago, you'd have $48 more today (~$8/mo).");
  EXPECT_FALSE(cancel.investment_value.has_value());

  std::vector<Value> invest_txs;
  for (int i = 1; i <= 6; ++i) invest_txs.push_back(what_if_tx(what_if_date(-25 * i), "-20.00", "COFFEE BAR", "Dining"));
  auto invest = replay_what_if_backward(
      invest_txs, balances,
      scenario({{"direction", "Backward"}, {"scenario_type", "InvestInstead"}, {"merchant", "COFFEE BAR"}}));
  ASSERT_TRUE(invest.has_value());
  // Six payments of 20 over six months save 20 a month. The figure equals 20 paid at the end of
  // each month at 10 percent a year, compounded monthly.
  EXPECT_EQ(invest->investment_value, 122.53);

  WhatIfResult reduce = replay({{"scenario_type", "ReduceSpending"}, {"amount", 100}, {"category", "Groceries"}});
  EXPECT_EQ(reduce.difference, 100.0);
  EXPECT_EQ(reduce.total_alternate_spent, 47.97);
  // The last entry is today, so the sixth from the end is five days ago, the day of the grocery
  // record. A full reduction keeps that record in the day as included with an amount of 0 instead
  // of dropping it.
  const auto& day = reduce.alternate_timeline[reduce.alternate_timeline.size() - 6];
  ASSERT_EQ(day.transactions.size(), 1u);
  EXPECT_EQ(day.transactions[0].amount, 0.0);
  EXPECT_TRUE(day.transactions[0].included);

  // Fourteen days back to today, both included, hold three weekly charges of 20, hence -60. The
  // short window still counts as one month, so the monthly figure is also 60.
  WhatIfResult added = replay({{"scenario_type", "AddExpense"}, {"amount", 20}, {"frequency", "weekly"},
                               {"start_date", what_if_date(-14)}});
  EXPECT_EQ(added.difference, -60.0);
  EXPECT_EQ(added.insight, "Adding that would have cost you $60 more over this period (~$60/mo).");
}

}  // namespace
}  // namespace kiru::planning
