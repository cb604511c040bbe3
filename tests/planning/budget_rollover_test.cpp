// budget_month_close, budget_rollover_preview and budget_rollover_apply through
// `kiru invoke`: the carries, the columns each writes, and that a failed write
// leaves both months as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "budget_fixture.h"
#include "store/budgets.h"

namespace kiru::planning::testing {
namespace {

using json::Value;
using Strings = std::vector<std::string>;

using BudgetRollover = BudgetTest;

// The expected entry of a category without spending: the whole budget remains, so budgeted also
// fills "remaining".
Value detail(const std::string& name, double budgeted, const std::string& mode, double carry) {
  return {{"budgeted", budgeted}, {"category", name},        {"mode", mode},
          {"remaining", budgeted}, {"rollover_amount", carry}, {"spent", 0.0}};
}

TEST_F(BudgetRollover, CloseCarriesEachCategoryByItsMode) {
  set("2024-05", Value::array({item("A", 250, "carry_positive"), item("B", 250, "carry_full_signed"),
                               item("C", 250, "no_rollover"), item("D", -40, "carry_positive"),
                               item("E", -40, "carry_full_signed"),
                               item("F", -40, "CARRY_FULL_SIGNED")}));
  // The default mode changes nothing here, as each category brings its own mode. The mode of "F"
  // is not recognised because of its case and works like "carry_positive", so -40 gives 0. The
  // total is 250 + 250 + 0 + 0 - 40 + 0 = 460.
  const Value answer = close("2024-05", Value{{"default_mode", "no_rollover"}});
  EXPECT_EQ(answer, Value({{"ok", true},
                           {"month", "2024-05"},
                           {"target_month", ""},
                           {"total_rollover_out", 460.0},
                           {"details", Value::array({detail("A", 250, "carry_positive", 250),
                                                     detail("B", 250, "carry_full_signed", 250),
                                                     detail("C", 250, "no_rollover", 0),
                                                     detail("D", -40, "carry_positive", 0),
                                                     detail("E", -40, "carry_full_signed", -40),
                                                     detail("F", -40, "CARRY_FULL_SIGNED", 0)})}}));
  EXPECT_EQ(stored_categories("2024-05"),
            (Strings{"A 250.0 0.0 carry_positive 250.0", "B 250.0 0.0 carry_full_signed 250.0",
                     "C 250.0 0.0 no_rollover 0.0", "D -40.0 0.0 carry_positive 0.0",
                     "E -40.0 0.0 carry_full_signed -40.0", "F -40.0 0.0 CARRY_FULL_SIGNED 0.0"}));
  EXPECT_EQ(stored_month("2024-05"), "0.0 460.0 closed");
}

TEST_F(BudgetRollover, CloseModesThatAreNoObjectGiveTheDefaults) {
  set("2024-05", Value::array({item("A", 10)}));
  set("2024-06", Value::array());
  // The third value is a JSON string and not an object, so the target month inside it is not read.
  // In the fourth, numbers stand where text is expected and both keys fall back to their defaults.
  for (const Value& mode : {Value(nullptr), Value(5), Value(R"({"target_month":"2024-06"})"),
                            Value{{"default_mode", 7}, {"target_month", 9}}}) {
    const Value answer = close("2024-05", mode);
    EXPECT_EQ(answer["target_month"], "") << mode;
    // The month is closed four times over, and its carry of 10 is worked out anew each time
    // instead of adding up.
    EXPECT_EQ(answer["total_rollover_out"], 10.0) << mode;
  }
  EXPECT_EQ(stored_month("2024-06"), "0.0 0.0 open");
}

TEST_F(BudgetRollover, CloseOfAnUnknownMonthClosesNothing) {
  EXPECT_EQ(rejected("budget_month_close", {{"month", "2024-09"}, {"close_mode_json", Value::object()}}),
            "Budget month 2024-09 not found");
  EXPECT_EQ(store::list_budget_months(), Strings{});
  // The target 2024-10 does not exist either, but it is the missing source month that both
  // commands report.
  for (const char* command : {"budget_rollover_preview", "budget_rollover_apply"}) {
    EXPECT_EQ(rejected(command, {{"from_month", "2024-09"}, {"to_month", "2024-10"}}),
              "Budget month 2024-09 not found");
  }
}

TEST_F(BudgetRollover, ClosingAgainMovesTheStampAndAnEmptyMonthStillCloses) {
  set("2024-05", Value::array());
  EXPECT_EQ(close("2024-05", Value::object()),
            Value({{"details", Value::array()}, {"month", "2024-05"}, {"ok", true},
                   {"target_month", ""}, {"total_rollover_out", 0.0}}));
  EXPECT_EQ(stored_month("2024-05"), "0.0 0.0 closed");
  // The stamp has a resolution of one second, so two closes in quick succession could record the
  // same text. Planting an old stamp makes the change visible.
  exec("UPDATE budget_months SET closed_at = '2000-01-01 00:00:00'");
  close("2024-05", Value::object());
  const std::string stamp = view("2024-05")["month_info"]["closed_at"];
  EXPECT_EQ(stamp.size(), 19u);
  EXPECT_NE(stamp, "2000-01-01 00:00:00");

  // With no categories to carry and no row for 2024-06, the apply still succeeds and reports
  // itself as applied.
  const Value applied = rollover("budget_rollover_apply", "2024-05", "2024-06");
  EXPECT_EQ(applied["items"], Value::array());
  EXPECT_EQ(applied["total_rollover"], 0.0);
  EXPECT_EQ(applied["applied"], true);
}

TEST_F(BudgetRollover, EachWriteTouchesOnlyTheColumnItRecords) {
  for (const char* month : {"2023-12", "2024-01", "2024-02", "2024-03"}) {
    set(month, Value::array({item("Food", 35)}));
  }
  set("2024-02", Value::array({item("Food", 50)}));
  close("2023-12", Value{{"target_month", "2024-01"}});
  // 2024-01 has received 35 from December, yet it closes with its own 35 and not 70: a carried-in
  // amount is not part of the next carry.
  close("2024-01", Value{{"target_month", "2024-02"}});
  EXPECT_EQ(stored_month("2024-01"), "35.0 35.0 closed");
  EXPECT_EQ(stored_month("2024-02"), "35.0 0.0 open");
  close("2024-02", Value{{"target_month", "2024-03"}});
  EXPECT_EQ(stored_month("2024-02"), "35.0 50.0 closed");
  EXPECT_EQ(stored_month("2024-03"), "50.0 0.0 open");

  // Apply 2024-01 -> 2024-02: its own carried-in and the target's carried-out stay.
  exec("UPDATE budget_categories SET budgeted = 20 WHERE month = '2024-01'");
  // With the budget now 20, the carry is 20. It replaces the source's carried-out 35 and the
  // target's carried-in 35, and both months stay closed.
  rollover("budget_rollover_apply", "2024-01", "2024-02");
  EXPECT_EQ(stored_month("2024-01"), "35.0 20.0 closed");
  EXPECT_EQ(stored_month("2024-02"), "20.0 50.0 closed");
  // A category has a single rollover_amount column, so the 50 recorded by this month's own close
  // is replaced by the 20 that the apply brings in.
  EXPECT_EQ(stored_categories("2024-02"), Strings{"Food 50.0 0.0 carry_positive 20.0"});
}

TEST_F(BudgetRollover, AFailedCloseWritesNothing) {
  store_accounts();
  store_tx("g1", "chk", "-40.00", "2024-03-05", "Groceries");
  set("2024-03", Value::array({item("Groceries", 100), item("Rent", 50)}));
  set("2024-04", Value::array({item("Groceries", 100)}));
  // The trigger refuses just the updates that name the closed column, so other writes of the same
  // close can go through before it. They must be undone with it: for Groceries a leftover would
  // show as spent 40 and carry 60.
  exec("CREATE TRIGGER refuse_close BEFORE UPDATE OF closed ON budget_months "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(rejected("budget_month_close",
                     {{"month", "2024-03"}, {"close_mode_json", Value{{"target_month", "2024-04"}}}}),
            "Failed to close budget month: refused");
  EXPECT_EQ(stored_categories("2024-03"),
            (Strings{"Groceries 100.0 0.0 carry_positive 0.0", "Rent 50.0 0.0 carry_positive 0.0"}));
  EXPECT_EQ(stored_month("2024-03"), "0.0 0.0 open");
  EXPECT_EQ(stored_month("2024-04"), "0.0 0.0 open");
  EXPECT_EQ(view("2024-03")["month_info"]["closed_at"], "");
}

TEST_F(BudgetRollover, AFailedApplyWritesNothingOnEitherMonth) {
  set("2024-03", Value::array({item("Groceries", 100), item("Rent", 50)}));
  set("2024-04", Value::array({item("Groceries", 100)}));
  // Only the target's month row refuses, so writes to the source month and to the categories of
  // both months can succeed before the error. The checks below look at each of these places.
  exec("CREATE TRIGGER refuse_target BEFORE UPDATE ON budget_months WHEN old.month = '2024-04' "
       "BEGIN SELECT RAISE(ABORT, 'not this one'); END");
  EXPECT_EQ(rejected("budget_rollover_apply", {{"from_month", "2024-03"}, {"to_month", "2024-04"}}),
            "Failed to set month rollover: not this one");
  EXPECT_EQ(stored_categories("2024-03"),
            (Strings{"Groceries 100.0 0.0 carry_positive 0.0", "Rent 50.0 0.0 carry_positive 0.0"}));
  EXPECT_EQ(stored_categories("2024-04"), Strings{"Groceries 100.0 0.0 carry_positive 0.0"});
  EXPECT_EQ(stored_month("2024-03"), "0.0 0.0 open");
  EXPECT_EQ(stored_month("2024-04"), "0.0 0.0 open");
}

TEST_F(BudgetRollover, PreviewWritesNothingAndApplyRecordsTheSameCarries) {
  set("2024-03", Value::array({item("Food", 80), item("Fun", 30, "carry_full_signed"),
                               item("Gym", 20, "no_rollover")}));
  set("2024-04", Value::array({item("Fun", 5)}));
  // Asking twice shows that the first preview left nothing behind that would change the second.
  const Value first = rollover("budget_rollover_preview", "2024-03", "2024-04");
  const Value second = rollover("budget_rollover_preview", "2024-03", "2024-04");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first["applied"], false);
  // Food carries 80, Fun 30 and Gym 0 because of its mode, 110 in all.
  EXPECT_EQ(first["total_rollover"], 110.0);
  EXPECT_EQ(stored_month("2024-03"), "0.0 0.0 open");
  EXPECT_EQ(stored_categories("2024-03"),
            (Strings{"Food 80.0 0.0 carry_positive 0.0", "Fun 30.0 0.0 carry_full_signed 0.0",
                     "Gym 20.0 0.0 no_rollover 0.0"}));

  const Value applied = rollover("budget_rollover_apply", "2024-03", "2024-04");
  EXPECT_EQ(applied, Value({{"applied", true},
                            {"from_month", "2024-03"},
                            {"items", Value::array({{{"category", "Food"}, {"rollover_amount", 80.0}},
                                                    {{"category", "Fun"}, {"rollover_amount", 30.0}},
                                                    {{"category", "Gym"}, {"rollover_amount", 0.0}}})},
                            {"ok", true},
                            {"to_month", "2024-04"},
                            {"total_rollover", 110.0}}));
  // The items of an apply hold just the name and the carry, so the two answers are compared on the
  // carry alone.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(applied["items"][i]["rollover_amount"], first["items"][i]["rollover_amount"]);
  }
  // Only the name the target holds receives; no row is made for the others.
  EXPECT_EQ(stored_categories("2024-04"), Strings{"Fun 5.0 0.0 carry_positive 30.0"});
  // Applying does not close the source month; it records the carried-out total and leaves it open.
  EXPECT_EQ(stored_month("2024-03"), "0.0 110.0 open");
  // The month receives the full 110 although its one category takes 30. The 80 from Food shows in
  // the month's total but in no category row.
  EXPECT_EQ(stored_month("2024-04"), "110.0 0.0 open");

  // Towards a month never set: the source only.
  EXPECT_EQ(rollover("budget_rollover_apply", "2024-03", "2030-01")["applied"], true);
  // The apply does not create its target, so the 110 is recorded on the source alone.
  EXPECT_EQ(stored_month("2030-01"), "none");
  EXPECT_EQ(store::list_budget_months(), (Strings{"2024-03", "2024-04"}));
  EXPECT_EQ(stored_categories("2024-04"), Strings{"Fun 5.0 0.0 carry_positive 30.0"});
}

TEST_F(BudgetRollover, AClosedMonthKeepsTheSpentItsCloseRecorded) {
  store_accounts();
  store_tx("g1", "chk", "-40.00", "2024-03-05", "Groceries");
  store_tx("g2", "cc", "25.00", "2024-03-06", "Groceries");
  set("2024-03", Value::array({item("Groceries", 100)}));
  // The close settles spent as 40 from checking plus 25 on the card, 65, and stores it together
  // with the carry of 35.
  EXPECT_EQ(close("2024-03", Value::object())["details"][0]["rollover_amount"], 35.0);
  EXPECT_EQ(stored_categories("2024-03"), Strings{"Groceries 100.0 65.0 carry_positive 35.0"});

  // Counted in, this would raise spent to 95 and cut the carry to 5. Once the month is closed, the
  // view, the preview and a second close use the recorded 65 instead.
  store_tx("late", "chk", "-30.00", "2024-03-20", "Groceries");
  EXPECT_EQ(view("2024-03")["categories"][0]["spent"], 65.0);
  EXPECT_EQ(rollover("budget_rollover_preview", "2024-03", "2024-04")["total_rollover"], 35.0);
  EXPECT_EQ(close("2024-03", Value::object())["total_rollover_out"], 35.0);
  EXPECT_EQ(stored_categories("2024-03"), Strings{"Groceries 100.0 65.0 carry_positive 35.0"});
}

}  // namespace
}  // namespace kiru::planning::testing
