// budget_month_set and budget_month_get through `kiru invoke`, with the spent
// figure the month view settles from the transactions.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "budget_fixture.h"
#include "common/uuid.h"
#include "store/budgets.h"
#include "store/edits_testing.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::planning::testing {
namespace {

using json::Value;
using Strings = std::vector<std::string>;

using BudgetMonths = BudgetTest;

// The budgets are distinct powers of two, so each total shows which names went into it: 1 + 2 + 4
// + 8 = 15 is planned income and 16 + 32 + 64 = 112 planned expense. The name starting with U+0130
// is an expense because ASCII lowering leaves that letter alone.
TEST_F(BudgetMonths, SetSplitsTheTotalsByTheIncomeTest) {
  const Value names = Value::array({item("Income", 1), item("Other Income", 2),
                                    item("Freelance income", 4), item("INCOME TAX", 8),
                                    item("Salary", 16), item("Paycheck", 32),
                                    item("\u0130NCOME", 64)});
  EXPECT_EQ(set("2024-05", names), Value({{"category_count", 7},
                                          {"expense_planned", 112.0},
                                          {"income_planned", 15.0},
                                          {"month", "2024-05"},
                                          {"ok", true}}));
  const Value info = store::get_budget_month("2024-05")->at("month_info");
  EXPECT_EQ(info["income_planned"], 15.0);
  EXPECT_EQ(info["expense_planned"], 112.0);
}

TEST_F(BudgetMonths, SetTakesEveryElementAndCountsIt) {
  // Six elements become four rows, because the second "Food" overwrites the first and null and 5
  // merge. The text budget "12" is not parsed, and the "spent" and "rollover_amount" given for
  // "Text" are dropped.
  const Value categories = Value::array(
      {item("Food", 10, "no_rollover"), item("Food", 20, "carry_full_signed"),
       Value{{"category", "Text"}, {"budgeted", "12"}, {"spent", 5}, {"rollover_amount", 7}},
       nullptr, 5, Value{{"id", ""}, {"category", "Kept"}, {"budgeted", -2.5}}});
  const Value answer = set("2024-05", categories);
  // The count and the planned totals run over the elements, not the stored rows, so the
  // overwritten Food budget still adds its 10: 10 + 20 - 2.5 = 27.5.
  EXPECT_EQ(answer["category_count"], 6);
  EXPECT_EQ(answer["expense_planned"], 27.5);  // both Food budgets, "12" as 0
  EXPECT_EQ(answer["income_planned"], 0.0);
  // The null element and the 5 share the empty name: one row.
  EXPECT_EQ(stored_categories("2024-05"),
            (Strings{" 0.0 0.0 carry_positive 0.0", "Food 20.0 0.0 carry_full_signed 0.0",
                     "Kept -2.5 0.0 carry_positive 0.0", "Text 0.0 0.0 carry_positive 0.0"}));
  const auto month = store::get_budget_month("2024-05");
  ASSERT_TRUE(month);
  for (const Value& c : month->at("categories")) {
    const std::string id = json::get_string(c, "id");
    // Character 14 of the UUID text is the version digit, so these are version 4 ids. The empty id
    // given for "Kept" counts as no id and is replaced too.
    EXPECT_TRUE(uuid::is_uuid(id) && id[14] == '4') << id;
  }
}

TEST_F(BudgetMonths, SetRefusesAnythingButAnArrayAndStoresNothing) {
  // The first value is a JSON string whose text happens to be an array. It is not parsed, so the
  // array itself has to be passed.
  for (const Value& wrong : {Value(R"([{"category":"Food","budgeted":5}])"), Value::object(),
                             Value(nullptr), Value(3)}) {
    EXPECT_EQ(rejected("budget_month_set", {{"month", "2024-05"}, {"categories_json", wrong}}),
              "categories must be an array")
        << wrong;
  }
  EXPECT_EQ(store::list_budget_months(), Strings{});
}

TEST_F(BudgetMonths, AnIdOfAnotherRowRefusesTheWholeSet) {
  set("2024-01", Value::array({Value{{"id", "fixed"}, {"category", "Rent"}, {"budgeted", 900}}}));
  // "fixed" already belongs to the Rent row of 2024-01. It stands between two valid elements, so a
  // set that kept what it wrote before the failure would leave 2024-02 with a Food row.
  const std::string error = rejected(
      "budget_month_set",
      {{"month", "2024-02"},
       {"categories_json", Value::array({item("Food", 1), Value{{"id", "fixed"}, {"category", "Rent"}},
                                         item("Later", 2)})}});
  EXPECT_TRUE(error.starts_with("Failed to upsert budget category: ")) << error;
  EXPECT_EQ(stored_categories("2024-02"), Strings{"no month 2024-02"});
  // The same id with its own month and name updates its row.
  set("2024-01", Value::array({Value{{"id", "fixed"}, {"category", "Rent"}, {"budgeted", 950}}}));
  EXPECT_EQ(stored_categories("2024-01"), Strings{"Rent 950.0 0.0 carry_positive 0.0"});
}

TEST_F(BudgetMonths, LaterSetsChangeOnlyBudgetAndModeAndNeverReopen) {
  set("2024-05", Value::array({item("Food", 100), item("Rent", 50)}));
  close("2024-05", Value::object());
  const std::string closed_at = view("2024-05")["month_info"]["closed_at"];
  const Strings before = stored_categories("2024-05");
  const std::string food_id = view("2024-05")["categories"][0]["id"];

  // An empty array deletes no category. The answer's totals cover just the elements sent, hence
  // the zeros although both rows remain.
  EXPECT_EQ(set("2024-05", Value::array()),
            Value({{"category_count", 0}, {"expense_planned", 0.0}, {"income_planned", 0.0},
                   {"month", "2024-05"}, {"ok", true}}));
  EXPECT_EQ(stored_categories("2024-05"), before);

  set("2024-05", Value::array({Value{{"id", "other"}, {"category", "Food"}, {"budgeted", 70},
                                     {"rollover_mode", "no_rollover"}, {"spent", 999},
                                     {"rollover_amount", 5}}}));
  // Food takes the new budget and mode but keeps the carry of 100 from the close, even though
  // "no_rollover" would now carry 0: a set does not recompute recorded carries. Rent was not sent
  // and stays as it was.
  EXPECT_EQ(stored_categories("2024-05"),
            (Strings{"Food 70.0 0.0 no_rollover 100.0", "Rent 50.0 0.0 carry_positive 50.0"}));
  // The row is found by month and name, so the id "other" does not replace the one it already has.
  EXPECT_EQ(view("2024-05")["categories"][0]["id"], food_id);
  const Value info = view("2024-05")["month_info"];
  EXPECT_EQ(info["closed"], true);
  EXPECT_EQ(info["closed_at"], closed_at);
  // The month's plan becomes the total of the last set, 70. It is not summed over the rows, which
  // would give 70 + 50 = 120.
  EXPECT_EQ(info["expense_planned"], 70.0);
}

TEST_F(BudgetMonths, GetAnswersNullDataOrTheView) {
  EXPECT_EQ(invoke("budget_month_get", {{"month", "2024-07"}}).out,
            "{\"data\":null,\"message\":\"No budget data for month 2024-07\",\"ok\":true}\n");
  set("2024-08", Value::array());
  // An empty set still creates the month row, so the answer is a view without categories and not
  // null data.
  EXPECT_EQ(resolved("budget_month_get", {{"month", "2024-08"}}),
            Value({{"ok", true},
                   {"data",
                    {{"categories", Value::array()},
                     {"month_info",
                      {{"closed", false}, {"closed_at", ""}, {"expense_planned", 0.0},
                       {"income_planned", 0.0}, {"month", "2024-08"}, {"rollover_in", 0.0},
                       {"rollover_out", 0.0}}}}}}));
}

// The spent figure of each category of the month view.
std::map<std::string, double> spent_by_name(const Value& view) {
  std::map<std::string, double> out;
  for (const Value& c : view["categories"]) out[c["category"]] = c["spent"];
  return out;
}

TEST_F(BudgetMonths, SpentSumsTheMonthsSpendingByCategory) {
  store_accounts();
  store_tx("g1", "chk", "-40.00", "2024-03-05", "Groceries");
  // On a credit account a positive amount is a purchase, so this 25 joins the 40 from checking and
  // Groceries reaches 65. On checking a positive amount is money coming in, and the next row
  // neither adds to spent nor reduces it.
  store_tx("g2", "cc", "25.00", "2024-03-31", "Groceries");
  store_tx("in", "chk", "10.00", "2024-03-06", "Groceries");
  store_tx("pend", "chk", "-7.00", "2024-03-07", "Groceries", "pending");
  store_tx("excl", "chk", "-9.00", "2024-03-08", "Groceries");
  ASSERT_TRUE(store::set_transactions_excluded({"excl"}, true));
  store_tx("april", "chk", "-11.00", "2024-04-01", "Groceries");
  store_tx("feb", "chk", "-12.00", "2024-02-29", "Groceries");
  // The status is compared by exact text, so "Pending" is not treated as pending and counts. With
  // the overridden 2.50 below, Household comes to 7.5.
  store_tx("cap", "chk", "-5.00", "2024-03-09", "Household", "Pending");
  store_tx("moved", "chk", "-2.50", "2024-03-10", "Dining");
  // The override takes precedence over the stored classification, which leaves Dining at 0.
  ASSERT_TRUE(store::override_tx_category({"moved"}, "Household", ""));
  // Added as doubles, 0.1 + 0.2 is 0.30000000000000004, which the exact comparison with 0.3 below
  // would refuse, so the sum has to come out without that residue.
  store_tx("c1", "chk", "-0.10", "2024-03-11", "Coffee");
  store_tx("c2", "nowhere", "-0.20", "2024-03-12", "Coffee");  // unknown account: depository
  // With no classification and the bank category "general" that store_tx sets, this row falls to
  // Uncategorized.
  store_tx("none", "chk", "-1.00", "2024-03-13", "");
  store_tx("lower", "chk", "-3.00", "2024-03-14", "groceries");
  set("2024-03", Value::array({item("Groceries", 100), item("Household", 10), item("Coffee", 1),
                               item("Uncategorized", 5), item("Dining", 5)}));

  const Value month = view("2024-03");
  EXPECT_EQ(spent_by_name(month), (std::map<std::string, double>{{"Coffee", 0.3},
                                                                 {"Dining", 0.0},
                                                                 {"Groceries", 65.0},
                                                                 {"Household", 7.5},
                                                                 {"Uncategorized", 1.0}}));
  // Shown, not stored.
  EXPECT_EQ(stored_categories("2024-03"),
            (Strings{"Coffee 1.0 0.0 carry_positive 0.0", "Dining 5.0 0.0 carry_positive 0.0",
                     "Groceries 100.0 0.0 carry_positive 0.0", "Household 10.0 0.0 carry_positive 0.0",
                     "Uncategorized 5.0 0.0 carry_positive 0.0"}));

  // The preview works from the settled spent and not from the 0 still stored: 100 - 65 = 35. Items
  // come in name order, which puts Groceries third.
  const Value preview = rollover("budget_rollover_preview", "2024-03", "2024-04");
  ASSERT_EQ(preview["items"].size(), 5u);
  const Value& groceries = preview["items"][2];
  EXPECT_EQ(groceries["category"], "Groceries");
  EXPECT_EQ(groceries["spent"], 65.0);
  EXPECT_EQ(groceries["remaining"], 35.0);
  EXPECT_EQ(groceries["rollover_amount"], 35.0);
}

// Rows nothing has classified yet count under the category their bank filed
// them under, as the program names it.
TEST_F(BudgetMonths, SpentCountsBankCategoriesOfUnclassifiedRows) {
  store_accounts();
  store_tx("gas", "chk", "-41.20", "2024-03-05", "");
  store_tx("rent", "chk", "-1400.00", "2024-03-01", "");
  store_tx("cafe", "chk", "-6.50", "2024-03-06", "");
  // Its bank category is set to Gas below, yet the classification wins: the 9 counts as Shopping
  // and Transportation stays at 41.20.
  store_tx("shop", "chk", "-9.00", "2024-03-07", "Shopping");
  for (const auto& [id, bank] : {std::pair{"gas", "Gas"}, {"rent", "Mortgage & Rent"}, {"cafe", "Coffee Shops"},
                                 {"shop", "Gas"}}) {
    exec(fmt::format("UPDATE transactions SET category = '{}' WHERE id = '{}'", bank, id));
  }
  set("2024-03", Value::array({item("Transportation", 100), item("Housing", 1500), item("Food & Dining", 50),
                               item("Shopping", 20)}));
  EXPECT_EQ(spent_by_name(view("2024-03")), (std::map<std::string, double>{{"Food & Dining", 6.5},
                                                                           {"Housing", 1400.0},
                                                                           {"Shopping", 9.0},
                                                                           {"Transportation", 41.2}}));
}

TEST_F(BudgetMonths, KeysThatAreNoCalendarMonthKeepTheStoredSpent) {
  store_accounts();
  for (const std::string month : {"March", "2024-13"}) {
    store_tx("t" + month, "chk", "-40.00", month + "-05", "Groceries");
    set(month, Value::array({item("Groceries", 100)}));
    // A set ignores any spent it is given, so the figure is planted by SQL. 12 differs from both
    // the default 0 and the 40 of the transaction, whose date starts with the same key.
    exec("UPDATE budget_categories SET spent = 12 WHERE month = '" + month + "'");
    EXPECT_EQ(spent_by_name(view(month))["Groceries"], 12.0) << month;
  }
}

}  // namespace
}  // namespace kiru::planning::testing
