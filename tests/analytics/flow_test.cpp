/*
 * Pins down how a bank record's amount, account type, transaction type and text decide whether it
 * counts as spending, income or a transfer, and which category it ends up in. Most tests run a
 * table of cases through one pure function and compare the result exactly, so a row is the place
 * to record a rule. The same sign means opposite directions on deposit and credit accounts, and
 * the functions differ in which account type spellings they accept as credit. The later tests
 * cover the factors that turn a recurring amount into a monthly or yearly one, and the category
 * lookups by transaction id.
 */
#include "analytics/flow.h"
#include "analytics/flow_testing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kiru::analytics {
namespace {

using json::Value;

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// Rows fill this by position, and the last four fields are all strings, so two swapped values
// still compile and merely test something else.
struct CategoryCase {
  std::string category;
  double amount;
  std::string account_type;
  std::string description;
  std::string counterparty;
  std::string expected;
};

// Direction comes from sign and account type together: -25 on "Credit Card" is money in, so
// Groceries becomes Income, while 25 on "credit" is a purchase and stays Groceries. The rows also
// fix precedence: an unusable amount stops everything, a transfer phrase beats a refund word, and
// loan phrases matter only when an outflow is labelled Income, which is why Shopping with "BILL
// PAYMENT" is unchanged. The counterparty is not searched like the description: "LOAN PMT" there
// still gives Transfers & Fees, though "Midland collections" gives Loan & Debt.
TEST(SignAwareCategory, CorrectsByDirectionAndPhrases) {
  const CategoryCase cases[] = {
      // Zero and non-finite amounts keep the category, phrases included.
      {"Shopping", 0.0, "depository", "ONLINE BANKING TRANSFER", "", "Shopping"},
      {"Shopping", -0.0, "depository", "ONLINE BANKING TRANSFER", "", "Shopping"},
      {"Shopping", NOT_A_NUMBER, "depository", "ONLINE BANKING TRANSFER", "", "Shopping"},
      {"Income", INF, "depository", "TRANSFER TO CHK", "", "Income"},
      {"Uncategorized", -INF, "depository", "", "", "Uncategorized"},
      // Transfer phrases win in either direction, in any ASCII case.
      {"Income", 100, "depository", "online banking transfer to sav 9", "", "Transfers & Fees"},
      {"Shopping", -100, "credit", "Transfer To Acct 1234", "", "Transfers & Fees"},
      {"Groceries", 5, "checking", "TRANSFER FROM ACCT 9", "", "Transfers & Fees"},
      {"Groceries", 5, "checking", "TRANSFER TO CHK", "", "Transfers & Fees"},
      {"Groceries", -5, "checking", "TRANSFER FROM CHK", "", "Transfers & Fees"},
      // Inflows of spending categories become income.
      {"Groceries", 25, "depository", "", "", "Income"},
      {"Groceries", -25, "Credit Card", "", "", "Income"},
      {"Groceries", -25, "line_of_credit", "", "", "Income"},
      {"Groceries", 25, "credit", "", "", "Groceries"},
      {"Tax", 10, "depository", "", "", "Income"},
      {"Uncategorized", 10, "checking", "", "", "Income"},
      {"Loan & Debt", 10, "depository", "", "", "Loan & Debt"},
      {"Investments", 10, "depository", "", "", "Investments"},
      {"groceries", 10, "depository", "", "", "groceries"},
      {"Income", 10, "depository", "", "", "Income"},
      // A merchant's refund or return is a credit to what was bought there; the
      // words count whole, and only for a spending category.
      {"Groceries", 93.87, "checking", "RETURN DEBIT CARD PURCHASE PUBLIX #1179", "", "Groceries"},
      {"Travel", 591.19, "", "return airbnb * hmfekdbg", "", "Travel"},
      {"Food & Dining", 27.66, "depository", "REFUND TST* URBAN BUTCHER", "", "Food & Dining"},
      {"Shopping", -33.62, "credit_card", "TARGET REFUND", "", "Shopping"},
      {"Tax", 812, "checking", "IRS TREAS 310 TAX REFUND", "", "Income"},
      {"Uncategorized", 12, "checking", "REFUND", "", "Income"},
      {"Shopping", 40, "checking", "RETURNS DEPOT", "", "Income"},
      {"Shopping", 40, "checking", "NORETURN OUTLET", "", "Income"},
      {"Shopping", 40, "checking", "REFUND ONLINE BANKING TRANSFER", "", "Transfers & Fees"},
      // Outflows labelled income: loan phrases, else a transfer.
      {"Income", -300, "depository", "ACME LOAN PMT 55", "", "Loan & Debt"},
      {"Income", -300, "depository", "auto loan pmt", "", "Loan & Debt"},
      {"Income", -300, "depository", "ACME", "Midland collections", "Loan & Debt"},
      {"Income", -300, "depository", "ACME", "LOAN PMT", "Transfers & Fees"},
      {"Income", -300, "depository", "ACME", "", "Transfers & Fees"},
      {"Income", 300, "credit_card", "", "", "Transfers & Fees"},
      {"Shopping", -300, "depository", "BILL PAYMENT", "", "Shopping"},
  };
  // The message leaves out the counterparty, so the -300 "ACME" rows that differ only in it print
  // alike; tell them apart by the expected value and the row order.
  for (const auto& c : cases) {
    EXPECT_EQ(
        sign_aware_category(c.category, c.amount, c.account_type, c.description, c.counterparty),
        c.expected)
        << c.category << " " << c.amount << " " << c.account_type << " " << c.description;
  }
}

// An outflow labelled Income with no loan phrase would come back as Transfers & Fees, so Loan &
// Debt here can only come from the description. Some entries contain others, such as "LOAN PMTS"
// and "LOAN PMT", so those longer ones do not prove a phrase of their own.
TEST(SignAwareCategory, EveryLoanPhraseMarksALoanPayment) {
  for (const char* description :
       {"X DES:COLLECTION", "X DESCOLLECTION", "LOAN PMT", "LOAN PMTS", "CRCARDPMT", "CARD PAYMENT",
        "DES:PAYMENT", "E-PAYMENT", "CARD ONLINE DES:PAYMENT", "PAYMENT TO CRD", "BILL PAYMENT",
        "ACH PMT"}) {
    EXPECT_EQ(sign_aware_category("Income", -1, "checking", description, ""), "Loan & Debt")
        << description;
  }
}

// Membership is by exact text. The list is narrower than the set of categories whose inflows turn
// into Income: Tax and Uncategorized are outside it, yet sign_aware_category still changes them to
// Income on an inflow. What they lose is the refund exception, as the IRS refund row above shows.
TEST(IsExpenseCategory, IsTheFixedList) {
  for (const char* c :
       {"Food & Dining", "Groceries", "Shopping", "Transportation", "Travel", "Entertainment",
        "Health & Medical", "Utilities & Phone", "Housing", "Insurance", "Education",
        "Software & Subscriptions", "Charity & Gifts", "Personal Care", "Business"}) {
    EXPECT_TRUE(is_expense_category(c)) << c;
  }
  // Near misses count too: a lower-case first letter or a trailing space is enough to fall off the
  // list.
  for (const char* c : {"Income", "Tax", "Loan & Debt", "Investments", "Transfers & Fees",
                        "Uncategorized", "groceries", "Groceries ", ""}) {
    EXPECT_FALSE(is_expense_category(c)) << c;
  }
}

// An empty expected value means the record is not spending at all, which differs from an outflow
// of zero; the "0" and "-0" rows expect it as well.
struct TxCase {
  Value tx;
  std::optional<double> expected;
};

// The amount has to be a string holding a plain number: the JSON number -12.5, a leading space and
// a thousands comma each give no outflow. Only the exact type "credit" reverses the sign, so "40"
// on "credit" is 40 spent, while "credit_card" needs "-40", unlike in sign_aware_category. Type
// checks are case-sensitive, hence "Fee" passes where "fee" is refused. An account or transaction
// type that is not a string gives the same result as a missing one.
TEST(IsSpendingOutflow, GivesThePositiveOutflow) {
  const TxCase cases[] = {
      {{{"amount", "-12.50"}, {"account_type", "depository"}, {"tx_type", "card_payment"}}, 12.5},
      {{{"amount", "-12.50"}, {"account_type", "depository"}, {"tx_type", "fee"}}, std::nullopt},
      {{{"amount", "-12.50"}, {"account_type", "depository"}, {"tx_type", "transfer"}},
       std::nullopt},
      {{{"amount", "-12.50"}, {"account_type", "depository"}, {"tx_type", "Fee"}}, 12.5},
      {{{"amount", -12.5}, {"account_type", "depository"}}, std::nullopt},
      {{{"amount", "$12.50"}, {"account_type", "depository"}}, std::nullopt},
      {{{"amount", " -12.50"}, {"account_type", "depository"}}, std::nullopt},
      {{{"amount", "-1,200.00"}, {"account_type", "depository"}}, std::nullopt},
      {{{"amount", "40"}, {"account_type", "credit"}}, 40.0},
      {{{"amount", "40"}, {"account_type", "credit_card"}}, std::nullopt},
      {{{"amount", "-40"}, {"account_type", "credit_card"}}, 40.0},
      {{{"amount", "40"}, {"account_type", "Credit"}}, std::nullopt},
      {{{"amount", "-40"}, {"account_type", "credit"}}, std::nullopt},
      {{{"amount", "0"}, {"account_type", "depository"}}, std::nullopt},
      {{{"amount", "-0"}, {"account_type", "credit"}}, std::nullopt},
      {{{"amount", "-3"}}, 3.0},
      {{{"amount", "-3"}, {"account_type", 7}, {"tx_type", nullptr}}, 3.0},
      {{{"account_type", "depository"}}, std::nullopt},
      {Value::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(is_spending_outflow(c.tx), c.expected) << c.tx.dump();
}

// Income tokens can only rescue a record marked as a transfer, when its description holds one of
// them. They are not required of a deposit, as "OTHER CO" passes with tx_type "deposit", and they
// do not make a credit on a "credit" account income.
TEST(IsIncomeInflow, AcceptsDepositsOnDepositAccounts) {
  const IncomeTokens none;
  const IncomeTokens acme = {"ACME"};
  // Used twice below with only the tokens changed: without them the transfer is refused, with
  // "ACME" it yields 2500.
  const Value salary_as_transfer = {{"amount", "2500"},
                                    {"account_type", "checking"},
                                    {"tx_type", "transfer"},
                                    {"description", "ACME CORP DES:PAYROLL ID:7"}};
  // The token sets are held by pointer so that rows can share them; they must outlive the table
  // and not be null, since the loop dereferences them.
  struct Case {
    Value tx;
    const IncomeTokens* tokens;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {{{"amount", "2500"}, {"account_type", "checking"}, {"tx_type", "deposit"}}, &none, 2500.0},
      {{{"amount", "2500"}, {"account_type", "savings"}}, &none, 2500.0},
      {{{"amount", "2500"}, {"account_type", "depository"}, {"tx_type", ""}}, &none, 2500.0},
      {salary_as_transfer, &none, std::nullopt},
      {salary_as_transfer, &acme, 2500.0},
      {{{"amount", "2500"},
        {"account_type", "checking"},
        {"tx_type", "transfer"},
        {"description", "OTHER CO"}},
       &acme,
       std::nullopt},
      {{{"amount", "2500"},
        {"account_type", "checking"},
        {"tx_type", "deposit"},
        {"description", "OTHER CO"}},
       &acme,
       2500.0},
      {{{"amount", "2500"}, {"account_type", "credit"}, {"description", "ACME"}},
       &acme,
       std::nullopt},
      {{{"amount", "2500"}, {"account_type", "Checking"}}, &none, std::nullopt},
      // An account of no known type (an imported file's) is judged as a deposit
      // account: its credits are income, a card export's payments among them
      // unless marked as transfers.
      {{{"amount", "2500"}}, &none, 2500.0},
      {{{"amount", "2500"}, {"account_type", ""}}, &none, 2500.0},
      {{{"amount", "2500"}, {"account_type", "unknown"}}, &none, 2500.0},
      {{{"amount", "900"}, {"account_type", ""}, {"description", "PAYMENT THANK YOU - WEB"}}, &none, 900.0},
      {{{"amount", "900"}, {"account_type", ""}, {"tx_type", "transfer"}}, &none, std::nullopt},
      {{{"amount", "-5"}, {"account_type", ""}}, &none, std::nullopt},
      {{{"amount", "900"}, {"account_type", "credit"}, {"description", "PAYMENT THANK YOU"}}, &none, std::nullopt},
      {{{"amount", "2500"}, {"account_type", "loan"}}, &none, std::nullopt},
      {{{"amount", "0"}, {"account_type", "checking"}}, &none, std::nullopt},
      {{{"amount", "-5"}, {"account_type", "checking"}}, &none, std::nullopt},
      {{{"amount", "nan"}, {"account_type", "checking"}}, &none, std::nullopt},
      {{{"amount", "5"}, {"account_type", "checking"}, {"tx_type", "refund"}}, &none, std::nullopt},
      {{{"amount", "5"}, {"account_type", "checking"}, {"tx_type", "fee"}}, &none, std::nullopt},
      {{{"amount", 5}, {"account_type", "checking"}}, &none, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_income_inflow(c.tx, *c.tokens), c.expected) << c.tx.dump();
  }
}

// The category is tested first, then the direction, and whatever is neither income nor spending
// falls through to Transfer. Case is ignored for the investment and transfer names but not for
// "Loan & Debt": "loan & debt" misses the category rule and is judged by direction, giving Expense
// or Income.
TEST(ClassifyFlowKind, TransferCategoriesThenDirection) {
  const Value income = {{"amount", "100"}, {"account_type", "checking"}, {"tx_type", "deposit"}};
  const Value spend = {{"amount", "-5"}, {"account_type", "checking"}, {"tx_type", "pos"}};
  // Negative on a deposit account, yet not spending because of its type, so it reaches the
  // Transfer fallback.
  const Value fee = {{"amount", "-5"}, {"account_type", "checking"}, {"tx_type", "fee"}};
  // A negative amount on a "credit" account pays the card down: it is neither spending nor income,
  // and so ends as Transfer.
  const Value card_payment = {{"amount", "-50"}, {"account_type", "credit"}};
  // classify_flow_kind is given no income tokens here, so a salary marked as a transfer stays a
  // Transfer even under the category Income.
  const Value salary_as_transfer = {
      {"amount", "100"}, {"account_type", "checking"}, {"tx_type", "transfer"}};
  // With no amount, neither direction test can succeed, which exercises the fallback alone.
  const Value empty = Value::object();
  struct Case {
    std::string category;
    const Value* tx;
    FlowKind expected;
  };
  const Case cases[] = {
      {"Investments", &income, FlowKind::Transfer},
      {"INVESTMENTS", &spend, FlowKind::Transfer},
      {"transfers & fees", &income, FlowKind::Transfer},
      {"Loan & Debt", &spend, FlowKind::Transfer},
      {"loan & debt", &spend, FlowKind::Expense},
      {"loan & debt", &income, FlowKind::Income},
      {"Shopping", &income, FlowKind::Income},
      {"Shopping", &spend, FlowKind::Expense},
      {"Shopping", &fee, FlowKind::Transfer},
      {"Shopping", &card_payment, FlowKind::Transfer},
      {"Income", &salary_as_transfer, FlowKind::Transfer},
      {"Shopping", &empty, FlowKind::Transfer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_flow_kind(c.category, *c.tx), c.expected)
        << c.category << " " << c.tx->dump();
  }
  EXPECT_EQ(flow_kind_text(FlowKind::Income), "income");
  EXPECT_EQ(flow_kind_text(FlowKind::Expense), "expense");
  EXPECT_EQ(flow_kind_text(FlowKind::Transfer), "transfer");
}

// Loan & Debt is refused here although classify_flow_kind treats it as a transfer, so the two
// cannot be swapped for one another. Names must match whole: "Transfers" or a leading space fails.
TEST(IsTransferOrInvestmentCategory, IgnoresAsciiCaseOnly) {
  for (const char* c : {"Investments", "investments", "TRANSFERS & FEES", "Transfers & Fees"}) {
    EXPECT_TRUE(is_transfer_or_investment_category(c)) << c;
  }
  for (const char* c : {"Loan & Debt", " Investments", "Investment", "Transfers", ""}) {
    EXPECT_FALSE(is_transfer_or_investment_category(c)) << c;
  }
}

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// A monthly figure is the absolute amount times the periods in a year, divided by 12: 120 weekly
// is 120 * 52 / 12 = 520, and quarterly is 120 * 4 / 12 = 40. An unknown frequency, including
// other spellings such as "Weekly" or "yearly", counts as monthly and leaves 120.
TEST(FrequencyFactors, MultiplyThenDivide) {
  const std::pair<const char*, double> monthly_of_120[] = {
      {"weekly", 520},    {"biweekly", 260}, {"semimonthly", 240}, {"monthly", 120}, {"quarterly", 40},
      {"semiannual", 20}, {"annual", 10},    {"Weekly", 120},  {"bi-weekly", 120},
      {"bi_weekly", 120}, {"yearly", 120},   {"daily", 120},   {"", 120},
  };
  for (const auto& [frequency, expected] : monthly_of_120) {
    EXPECT_EQ(monthly_equivalent(120, frequency), expected) << frequency;
    EXPECT_EQ(monthly_equivalent(-120, frequency), expected) << frequency;
  }
  // Multiplication first: 52 * 52 / 12, not 52 * (52 / 12).
  EXPECT_EQ(bits(monthly_equivalent(-52, "weekly")), bits(2704.0 / 12));
  // Shows that the order of operations is visible for this input: 52 * 52 is exact and rounds once
  // at the division, whereas 52 / 12 rounds before it is multiplied. Without this check the line
  // above could pass for either order.
  EXPECT_NE(bits(monthly_equivalent(-52, "weekly")), bits(52.0 * (52.0 / 12.0)));
  EXPECT_EQ(bits(monthly_equivalent(0.1, "biweekly")), bits(0.1 * 26.0 / 12.0));
  // Even "monthly" goes through the factor, so the result need not equal the input.
  EXPECT_EQ(bits(monthly_equivalent(0.7, "monthly")), bits(0.7 * 12.0 / 12.0));
  // Guards against a shortcut that returns the amount untouched for "monthly", which would change
  // the last digit of results.
  EXPECT_NE(monthly_equivalent(0.7, "monthly"), 0.7);

  // Unlike the monthly figure, the yearly one keeps its sign: -10 * 52 = -520. The unknown
  // "Semiannual" falls back to 12 periods and gives 1200, where "semiannual" gives 200.
  EXPECT_EQ(annualize_by_frequency(-10, "weekly"), -520);
  EXPECT_EQ(annualize_by_frequency(100, "Semiannual"), 1200);
  EXPECT_EQ(annualize_by_frequency(100, "semiannual"), 200);
  EXPECT_EQ(annualize_by_frequency(-7, "annual"), -7);
  EXPECT_EQ(annualize_by_frequency(3, "quarterly"), 12);
  EXPECT_EQ(annualize_by_frequency(3, "biweekly"), 78);
}

}  // namespace
}  // namespace kiru::analytics

namespace kiru::analytics {
namespace {

// An empty stored category is treated like an absent id, and ids match by exact case, so "A" does
// not find "a".
TEST(CategoryLookups, DefaultToUncategorized) {
  // In each row the third string comes back as the category and the fourth as the subcategory.
  const store::TxIntelligenceMap intel = {
      {"a", {"expense", "", "Groceries", "General Grocery"}},
      {"b", {"expense", "", "", "Coffee & Tea"}},
      {"c", {"expense", "", "Travel", ""}}};
  EXPECT_EQ(tx_intel_category(intel, "a"), "Groceries");
  EXPECT_EQ(tx_intel_category(intel, "b"), "Uncategorized");
  EXPECT_EQ(tx_intel_category(intel, "z"), "Uncategorized");
  EXPECT_EQ(tx_intel_category(intel, "A"), "Uncategorized");

  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(category_and_subcategory_for_tx(intel, "a"), (Pair{"Groceries", "General Grocery"}));
  // The default replaces only the category; the stored subcategory survives beside it. A missing
  // subcategory stays empty and gets no default of its own.
  EXPECT_EQ(category_and_subcategory_for_tx(intel, "b"), (Pair{"Uncategorized", "Coffee & Tea"}));
  EXPECT_EQ(category_and_subcategory_for_tx(intel, "c"), (Pair{"Travel", ""}));
  EXPECT_EQ(category_and_subcategory_for_tx(intel, "z"), (Pair{"Uncategorized", ""}));

  // The plain id-to-category table follows the same rule, so both sources agree on what counts as
  // uncategorized.
  const std::unordered_map<std::string, std::string> table = {{"a", "Shopping"}, {"b", ""}};
  EXPECT_EQ(category_for_tx(table, "a"), "Shopping");
  EXPECT_EQ(category_for_tx(table, "b"), "Uncategorized");
  EXPECT_EQ(category_for_tx(table, "z"), "Uncategorized");
}

}  // namespace
}  // namespace kiru::analytics
