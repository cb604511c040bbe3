/*
 * Checks how transactions become one summary per month, and the smaller steps behind it. Rows are
 * grouped by the first seven bytes of their date, and the category label found under the row's id
 * decides whether and where an amount counts. Each month's totals then become rounded cents, a
 * savings rate, two breakdowns sorted by amount and seven weekday sums. The fixture holds the
 * transactions and labels, and run() builds the summaries afresh from both at each call, so a test
 * may change them between calls.
 */
#include "analytics/monthly_summaries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru::analytics {
namespace {

using json::Value;

// An analysis transaction with the members the summaries read.
Value tx(std::string id, std::string date, std::string amount,
         std::string account_type = "checking", std::string tx_type = "") {
  return {{"id", std::move(id)},           {"date", std::move(date)},
          {"amount", std::move(amount)},   {"account_type", std::move(account_type)},
          {"tx_type", std::move(tx_type)}, {"description", "ACME"}};
}

// Leaves both type members empty, so a row built here can influence a summary through its category
// and subcategory alone.
store::TxIntelligence intel_row(std::string id, std::string category, std::string sub = "") {
  return {.tx_id = id, .tx_type = "", .tx_subtype = "", .category = category, .subcategory = sub};
}

class MonthlySummaries : public ::testing::Test {
 protected:
  // Rows and labels meet through the id alone: it must equal the id given to tx(). A second call
  // with the same id replaces the first label, and a transaction without a call has no
  // intelligence row at all.
  void label(const std::string& id, std::string category, std::string sub = "") {
    intel_[id] = intel_row(id, std::move(category), std::move(sub));
  }
  Value run() const { return build_monthly_summaries(txs_, intel_); }

  std::vector<Value> txs_;
  store::TxIntelligenceMap intel_;
};

TEST_F(MonthlySummaries, NetAndSavingsRate) {
  // The rate is net over income in whole percent: 3 - 2 leaves 1, and 1 / 3 gives 33. With 5000
  // and -3750.456 the net 1249.544 is shown as 1249.54, and 24.99 percent becomes 25. Zero income
  // leaves nothing to divide by, so the rate is null.
  const struct {
    const char* income;
    const char* expense;
    double net;
    Value rate;
  } cases[] = {
      {"3000", "-2250", 750, 25},         {"1000", "-1500", -500, -50}, {"3", "-2", 1, 33},
      {"5000", "-3750.456", 1249.54, 25}, {"0", "-80", -80, nullptr},
  };
  for (const auto& c : cases) {
    // Assigning a new list drops the previous case's rows, so the reused ids and month do not add
    // up across cases.
    txs_ = {tx("i", "2024-03-01", c.income), tx("e", "2024-03-02", c.expense)};
    const Value month = run()["2024-03"];
    EXPECT_EQ(month["net"].get<double>(), c.net) << c.income << " " << c.expense;
    EXPECT_EQ(month["savings_rate"], c.rate) << c.income << " " << c.expense;
  }
  // The list still holds the last case here, income 0 and expense -80.
  EXPECT_EQ(run()["2024-03"]["expenses"].get<double>(), 80.0);
  txs_ = {tx("i", "2024-03-01", "5000"), tx("e", "2024-03-02", "-3750.456")};
  EXPECT_EQ(run()["2024-03"]["expenses"].get<double>(), 3750.46);
  // 25 and 25.0 compare equal as JSON numbers, so the integer type needs its own check.
  EXPECT_TRUE(run()["2024-03"]["savings_rate"].is_number_integer());
}

// The second label differs from the first in case alone and is excluded just the same. The month
// is kept although neither row adds to it, with all seven weekdays present.
TEST_F(MonthlySummaries, TransfersOnlyMonthIsPresentWithZeros) {
  txs_ = {tx("t1", "2024-02-03", "500"), tx("t2", "2024-02-04", "-500")};
  label("t1", "Transfers & Fees");
  label("t2", "transfers & fees");
  EXPECT_EQ(run(), Value::parse(R"({"2024-02":{"expenses":0.0,"income":0.0,"net":0.0,)"
                                R"("savings_rate":null,"spending_by_category":[],)"
                                R"("spending_by_subcategory":[],)"
                                R"("weekday_spending":[0.0,0.0,0.0,0.0,0.0,0.0,0.0]}})"));
}

TEST_F(MonthlySummaries, WhichRowsCountAndWhere) {
  txs_ = {
      tx("mon", "2024-01-01", "-10"),               // Monday, no intelligence row
      tx("sun", "2024-01-07T09:30:00", "-5.5"),     // Sunday, placed by its first ten bytes
      tx("inv", "2024-01-08", "-100"),              // investments: not spending
      tx("loan", "2024-01-09", "-40"),              // loan payments are expenses
      tx("card", "2024-01-10", "25", "credit"),     // a credit-card purchase
      tx("refund", "2024-01-11", "-30", "credit"),  // a credit-card refund is no income
      tx("tue", "2024-01-30", "-1"),                // a Tuesday
      tx("bad", "2024-01-3x", "-2"),                // counts, but on no weekday
      tx("fee", "2024-01-12", "-9", "checking", "fee"),
      tx("short", "2024-1", "-1000"),        // no month
      tx("cut", "2024-0\xc3\xa9", "-1000"),  // month key cut inside a character
  };
  label("sun", "Food & Dining", "Coffee & Tea");
  label("inv", "Investments");
  label("loan", "Loan & Debt");
  label("card", "Food & Dining", "Coffee & Tea");
  label("tue", "Shopping");
  label("bad", "Shopping");
  const Value out = run();
  // Neither "short" nor "cut" opens a month of its own. The seventh byte of "cut" is the first
  // half of a two-byte character, so its key would not be valid UTF-8.
  ASSERT_EQ(out.size(), 1u);
  const Value& m = out["2024-01"];
  // 10 + 5.5 + 40 + 25 + 1 + 2 = 83.5: the rows mon, sun, loan, card, tue and bad. On the credit
  // account the signs are reversed, so the positive 25 is the expense.
  EXPECT_EQ(m["expenses"].get<double>(), 83.5);
  EXPECT_EQ(m["income"].get<double>(), 0.0);
  EXPECT_EQ(m["spending_by_category"], Value::parse(R"([{"amount":40.0,"category":"Loan & Debt"},)"
                                                    R"({"amount":30.5,"category":"Food & Dining"},)"
                                                    R"({"amount":10.0,"category":"Uncategorized"},)"
                                                    R"({"amount":3.0,"category":"Shopping"}])"));
  // Rows labelled without a subcategory are left out here, so these amounts need not add up to the
  // expenses.
  EXPECT_EQ(m["spending_by_subcategory"],
            Value::parse(R"([{"amount":30.5,"category":"Food & Dining",)"
                         R"("subcategory":"Coffee & Tea"}])"));
  // Index 0 is Monday. Tuesday holds the loan's 40 and the 1 of "tue". The seven sums give 81.5,
  // which is 2 less than the expenses because "bad" has no weekday.
  EXPECT_EQ(m["weekday_spending"], Value::parse("[10.0,41.0,25.0,0.0,0.0,0.0,5.5]"));
}

TEST_F(MonthlySummaries, MonthsInTextOrder) {
  // The two January rows share one key, and December comes first although it was added second.
  txs_ = {tx("a", "2024-01-05", "-1"), tx("b", "2023-12-31", "-1"), tx("c", "2024-01-06", "-1")};
  const Value out = run();
  std::vector<std::string> keys;
  for (const auto& [k, v] : out.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"2023-12", "2024-01"}));
  EXPECT_TRUE(build_monthly_summaries({}, intel_).empty());
}

// Sorting uses the unrounded totals: Shops (120.004) goes before Dining (120.001) although both
// are shown as 120.0. An exact half is rounded up here, 0.125 to 0.13, while format_dollars writes
// the same value as "$0.12".
TEST(MonthSummary, CentsAndOrderOfTheBreakdown) {
  MonthAccumulator acc;
  // 1.005 is stored below the half (1.00499999999999989...), 0.125 is an exact half.
  acc.category_totals = {{"Dining", 120.001}, {"Shops", 120.004}, {"Gas", 1.005}};
  acc.subcategory_totals = {{"A > B > C", 0.125}, {"Plain", 1}};
  acc.expenses = 1.005;
  acc.income = 0.125;
  acc.weekday_totals[0] = 0.125;
  const auto [month, s] = build_month_summary("2024-05", acc);
  EXPECT_EQ(month, "2024-05");
  EXPECT_EQ(s["expenses"].get<double>(), 1.0);
  EXPECT_EQ(s["income"].get<double>(), 0.13);
  EXPECT_EQ(s["spending_by_category"],
            Value::parse(R"([{"amount":120.0,"category":"Shops"},{"amount":120.0,)"
                         R"("category":"Dining"},{"amount":1.0,"category":"Gas"}])"));
  EXPECT_EQ(s["spending_by_subcategory"],
            Value::parse(R"([{"amount":1.0,"category":"Plain","subcategory":""},)"
                         R"({"amount":0.13,"category":"A","subcategory":"B > C"}])"));
  EXPECT_EQ(s["weekday_spending"][0].get<double>(), 0.13);

  // The net divided by this tiny income is far below the range of a double, so the rate becomes
  // minus infinity. Converting that to an integer is undefined in C++, so the result has to be
  // limited to the smallest int64_t first.
  acc.income = 1e-300;
  acc.expenses = 1e300;
  EXPECT_EQ(build_month_summary("m", acc).second["savings_rate"],
            std::numeric_limits<int64_t>::min());
}

// The separator is " > " with both blanks, which is why "A>B" stays whole. Later separators remain
// in the second part.
TEST(SplitSubcategoryKey, AtTheFirstSeparator) {
  using Split = std::pair<std::string_view, std::string_view>;
  EXPECT_EQ(split_subcategory_key("Food & Dining > Coffee Shops"),
            (Split{"Food & Dining", "Coffee Shops"}));
  EXPECT_EQ(split_subcategory_key("Shopping"), (Split{"Shopping", ""}));
  EXPECT_EQ(split_subcategory_key("A > B > C"), (Split{"A", "B > C"}));
  EXPECT_EQ(split_subcategory_key("A>B"), (Split{"A>B", ""}));
}

TEST(MonthlySums, IncomeExpensesAndEquivalents) {
  const Value months = Value::parse(R"({"2024-01":{"income":100.5,"expenses":40},)"
                                    R"("2024-02":{"income":null,"expenses":"9"}})");
  // A null or a text such as "9" adds nothing, so the second month leaves both sums unchanged.
  EXPECT_EQ(sum_monthly_income(months), 100.5);
  EXPECT_EQ(sum_monthly_expenses(months), 40);
  EXPECT_EQ(sum_monthly_income(Value::object()), 0);

  // An annual amount counts as a twelfth: 1200 / 12 = 100.
  const std::vector<Value> sources = {{{"amount", 1200}, {"frequency", "annual"}}};
  EXPECT_EQ(sum_monthly_equivalents(sources), 100);
  const std::vector<Value> no_frequency = {
      {{"amount", 1200}}, {{"amount", "50"}}, {{"amount", 12.5}, {"frequency", 7}}};
  // Without a readable frequency an amount counts in full, as if monthly: 1200 + 12.5. The text
  // "50" adds nothing.
  EXPECT_EQ(sum_monthly_equivalents(no_frequency), 1212.5);
  EXPECT_EQ(sum_monthly_equivalents({}), 0);
}

}  // namespace
}  // namespace kiru::analytics
