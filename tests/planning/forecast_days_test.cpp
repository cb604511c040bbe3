/*
 * Pins down the date and text helpers that the balance forecast is built from, with fixed inputs
 * and no clock. A cadence table decides whether an item anchored on one date falls on another, and
 * month-end checks back up its clamping cases. The later tests take hand-made timelines and report
 * rows through the gathering of nearby charges, the wording of the advice and the lenient reading
 * of charges and transaction dates. Malformed input is expected to give false, an empty list or a
 * default value, not an error.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/time.h"
#include "planning/simulator/forecast.h"

namespace kiru::planning {
namespace {

using json::Value;

// Dereferences the parse result unchecked, so pass valid dates here. Malformed anchors in the
// table below go to is_due_on as raw text instead.
date::year_month_day ymd(const char* text) { return *time::parse_ymd(text); }

TEST(IsDueOn, CadenceTable) {
  struct Case {
    const char* anchor;
    const char* frequency;
    const char* day;
    bool due;
  };
  // A month-based cadence clamps the anchor's day to the month's length: the 31st falls on
  // 2024-02-29 and 2024-04-30, and a quarterly 2023-11-30 on 2024-02-29. An annual 02-29 is not
  // clamped and waits until 2028. For semimonthly, the 15th pairs with the 30th (the 28th in
  // February 2027), and the 31st pairs with the 15th. A capitalised or unknown frequency and an
  // unpadded or empty anchor are never due.
  const std::vector<Case> cases = {
      {"2024-01-31", "monthly", "2024-02-29", true},
      {"2024-01-31", "monthly", "2024-02-28", false},
      {"2024-01-31", "monthly", "2024-03-31", true},
      {"2024-01-31", "monthly", "2024-03-30", false},
      {"2024-01-31", "monthly", "2024-04-30", true},
      {"2023-01-31", "monthly", "2023-02-28", true},
      {"2024-01-30", "monthly", "2024-02-29", true},
      {"2023-01-30", "monthly", "2023-02-28", true},
      {"2024-01-30", "monthly", "2024-03-31", false},
      {"2024-01-15", "quarterly", "2024-02-15", false},
      {"2024-01-15", "quarterly", "2024-04-15", true},
      {"2024-01-15", "quarterly", "2024-07-15", true},
      {"2024-01-15", "quarterly", "2024-04-16", false},
      {"2023-11-30", "quarterly", "2024-02-29", true},
      {"2024-01-15", "semiannual", "2024-04-15", false},
      {"2024-01-15", "semiannual", "2024-07-15", true},
      {"2024-02-29", "annual", "2025-02-28", false},
      {"2024-02-29", "annual", "2028-02-29", true},
      {"2024-03-10", "annual", "2025-03-10", true},
      {"2024-03-10", "annual", "2025-03-11", false},
      {"2024-06-01", "weekly", "2024-06-08", true},
      {"2024-06-01", "weekly", "2024-06-09", false},
      {"2024-06-01", "biweekly", "2024-06-08", false},
      {"2024-06-01", "biweekly", "2024-06-15", true},
      // Twice a month: the anchor's day and the one half a month from it.
      {"2026-12-15", "semimonthly", "2026-12-31", false},
      {"2026-12-15", "semimonthly", "2026-12-30", true},
      {"2026-12-15", "semimonthly", "2027-01-15", true},
      {"2026-12-15", "semimonthly", "2027-02-28", true},
      {"2026-12-15", "semimonthly", "2027-01-29", false},
      {"2026-12-31", "semimonthly", "2027-01-15", true},
      {"2026-12-31", "semimonthly", "2027-02-28", true},
      {"2026-12-31", "semimonthly", "2027-01-16", false},
      // Never on the anchor day or before it.
      {"2024-01-31", "monthly", "2024-01-31", false},
      {"2024-01-31", "monthly", "2023-12-31", false},
      {"2024-06-01", "weekly", "2024-05-25", false},
      {"2024-01-15", "Monthly", "2024-02-15", false},
      {"2024-01-15", "daily", "2024-01-16", false},
      {"2024-1-15", "monthly", "2024-02-15", false},
      {"", "monthly", "2024-02-15", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_due_on(c.anchor, c.frequency, ymd(c.day)), c.due) << c.anchor << " " << c.frequency << " " << c.day;
  }
}

// The day within the month must not matter: 2024-02-10 still gives 29, and the same date in 2023
// gives 28.
TEST(IsDueOn, MonthEnds) {
  EXPECT_EQ(last_day_of_month(ymd("2024-02-10")), 29u);
  EXPECT_EQ(last_day_of_month(ymd("2023-02-10")), 28u);
  EXPECT_EQ(last_day_of_month(ymd("2024-04-01")), 30u);
  EXPECT_EQ(last_day_of_month(ymd("2024-12-31")), 31u);
  EXPECT_TRUE(is_last_day_of_month(ymd("2024-02-29")));
  EXPECT_FALSE(is_last_day_of_month(ymd("2024-02-28")));
}

// The name fills two fields, so it is copied into both. The income flag sets the category and
// is_income together; the gathering of charges must tell pay from bills.
RecurringItem placed(std::string name, double amount, bool income = false) {
  return {.merchant = name, .display_name = name, .amount = amount, .frequency = "monthly",
          .category = income ? "Income" : "Bills", .is_income = income};
}

TEST(PressureAdvice, ConvergingEventsAreTheChargesWithinThreeDays) {
  // Each day from the 10th to the 20th gets one payday and one charge, both named after the day,
  // so a name in the result tells which date it came from.
  std::vector<ForecastPoint> timeline;
  for (int day = 10; day <= 20; ++day) {
    ForecastPoint p;
    p.date = "2024-06-" + std::to_string(day);
    p.recurring_events = {placed("PAY" + std::to_string(day), 1000, true), placed("C" + std::to_string(day), day)};
    timeline.push_back(std::move(p));
  }
  // A point whose date cannot be read has to be passed over; its charge X must not show up in the
  // result.
  ForecastPoint undated;
  undated.date = "someday";
  undated.recurring_events = {placed("X", 1)};
  timeline.push_back(undated);

  const auto events = collect_converging_events(timeline, "2024-06-15");
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e.merchant);
  // The window includes both ends: 15 - 3 = 12 up to 15 + 3 = 18. Paydays are left out and the
  // timeline's order is kept.
  EXPECT_EQ(names, (std::vector<std::string>{"C12", "C13", "C14", "C15", "C16", "C17", "C18"}));
  EXPECT_TRUE(collect_converging_events(timeline, "2024-6-15").empty());
}

TEST(PressureAdvice, SuggestionTexts) {
  // Three names at most are listed, but the total covers all four: 3 x 500 + 39.6 = 1539.6, shown
  // as $1540.
  const std::vector<RecurringItem> four = {placed("A", 500.0), placed("B", 500.0), placed("C", 500.0),
                                           placed("D", 39.6)};
  EXPECT_EQ(pressure_suggestion(four, "critical"),
            "A, B, C converge here ($1540 total). This will push you into negative balance.");
  // An exact half goes to the even dollar, so 1200.5 reads $1200 while 1539.6 above still rounds
  // up.
  const std::vector<RecurringItem> one = {placed("Rent", 1200.5)};
  EXPECT_EQ(pressure_suggestion(one, "danger"),
            "Rent converge here ($1200 total). Consider moving a payment date or building a buffer.");
  EXPECT_EQ(pressure_suggestion(one, "warning"), "Rent converge here ($1200 total). Keep an eye on spending around this date.");
  // With no charges nearby the severity picks a whole message instead of just the closing
  // sentence.
  EXPECT_EQ(pressure_suggestion({}, "critical"), "Your balance may go negative. Consider deferring non-essential spending.");
  EXPECT_EQ(pressure_suggestion({}, "danger"), "Your balance will be very low. Avoid large purchases around this date.");
  EXPECT_EQ(pressure_suggestion({}, "warning"), "Your balance will be tight. Plan ahead to avoid overdraft.");
}

TEST(RecurringChargeRows, ReadsTheReportLeniently) {
  // A row needs a text merchant and a frequency, and is dropped when is_active is the boolean
  // false; the text "false" keeps GYM. Amounts are read from text with leading dollar signs
  // removed, so the bare number 12.5 and "$abc" both become 0. A last_charged that is not text
  // becomes empty.
  const Value items = Value::parse(R"([
    {"merchant":"NETFLIX","amount":"$$49.99","frequency":"monthly","last_charged":"2024-06-01",
     "category":"Entertainment","is_essential":true,"cancellable":false,"is_active":true},
    {"merchant":"GYM","amount":"$20.00","frequency":"weekly","is_active":"false"},
    {"merchant":"OFF","amount":"$5.00","frequency":"monthly","is_active":false},
    {"amount":"$5.00","frequency":"monthly"},
    {"merchant":7,"amount":"$5.00","frequency":"monthly"},
    {"merchant":"NOFREQ","amount":"$5.00"},
    {"merchant":"NUMBER","amount":12.5,"frequency":"annual","last_charged":3},
    {"merchant":"WORDS","amount":"$abc","frequency":"quarterly"}
  ])");
  // Knows a single merchant, so the other rows show the fallback: the display name is the merchant
  // key itself.
  const analysis::MerchantProfileLookup lookup = [](std::string_view name) -> std::optional<merchants::MerchantProfile> {
    if (name != "NETFLIX") return std::nullopt;
    merchants::MerchantProfile p;
    p.display_name = "Netflix";
    return p;
  };
  const auto rows = parse_recurring_charges(items, lookup);
  // The two closing flags are is_essential and cancellable. Rows that leave them out get false and
  // true.
  const std::vector<RecurringChargeRow> expected = {
      {"NETFLIX", "Netflix", "monthly", "Entertainment", "2024-06-01", 49.99, true, false},
      {"GYM", "GYM", "weekly", "", "", 20.0, false, true},
      {"NUMBER", "NUMBER", "annual", "", "", 0.0, false, true},
      {"WORDS", "WORDS", "quarterly", "", "", 0.0, false, true},
  };
  EXPECT_EQ(rows, expected);
  // Anything but an array yields no rows. With no items to name, the lookup may even be empty.
  EXPECT_TRUE(parse_recurring_charges(Value::object(), lookup).empty());
  EXPECT_TRUE(parse_recurring_charges(Value(), {}).empty());
}

TEST(ForecastHistory, TransactionDatesAreTheTextOnes) {
  // Numeric and missing dates are skipped, but "x" stays: this step checks the type and not the
  // calendar. The result holds views, so the transactions are kept in a named vector that outlives
  // them.
  const std::vector<Value> txs = {{{"date", "2024-01-02"}}, {{"date", 20240103}}, Value::object(), {{"date", "x"}}};
  EXPECT_EQ(collect_transaction_dates(txs), (std::vector<std::string_view>{"2024-01-02", "x"}));
}

}  // namespace
}  // namespace kiru::planning
