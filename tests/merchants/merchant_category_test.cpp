/*
 * Checks how a merchant's stored category becomes the final one, first as two separate steps and
 * then end to end. One step maps category, type and group to a name; the next may replace that
 * name because of the description or counterparty. The last test runs both through a store opened
 * on a small seed, so the stored value is mapped before the description can change it.
 */
#include "merchants/merchant_category.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merchants/store_fixture.h"

namespace kiru::merchants {
namespace {

TEST(MapMerchantCategory, Table) {
  struct Case {
    std::string category, type, group, want;
  };
  // The type is tried before the group: FEE with brokerage gives Transfers & Fees. The type bank
  // settles nothing, so words inside the group decide, whatever their letter case, and an empty
  // group falls back to Transfers & Fees. A category with no rule, such as lower-case financial,
  // comes back as given.
  const std::vector<Case> cases = {
      {"Health", "", "", "Health & Medical"},
      {"Charity", "", "", "Charity & Gifts"},
      {"Government", "", "", "Tax"},
      {"Software & Tech", "", "", "Software & Subscriptions"},
      {"Auto & Transport", "", "", "Transportation"},
      {"Groceries", "", "", "Groceries"},
      {"financial", "fee", "", "financial"},  // exact comparison
      {"", "", "", ""},
      {"Financial", "Credit_Card_Payment", "", "Loan & Debt"},  // the type is lower-cased
      {"Financial", "FEE", "brokerage", "Transfers & Fees"},
      {"Financial", "payroll", "", "Income"},
      {"Financial", "bank", "Online Stock Trading", "Investments"},
      {"Financial", "bank", "Insurance Premiums", "Insurance"},
      {"Financial", "bank", "student debt relief", "Loan & Debt"},
      {"Financial", "bank", "", "Transfers & Fees"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(map_merchant_category(c.category, c.type, c.group), c.want) << c.category << "/" << c.type;
  }
}

TEST(AdjustCategoryByDescription, Table) {
  struct Case {
    std::string category, description, counterparty, want;
  };
  // PAYROLL counts only with text before it. ACH HOLD PAYMENT becomes Loan & Debt only when the
  // category is already Transfers & Fees, so the same text under Shopping changes nothing.
  const std::vector<Case> cases = {
      {"Shopping", "ACME", "Metro Collection Agency", "Loan & Debt"},
      {"Shopping", "ACME DES:COLLECTION ID:1", "", "Loan & Debt"},
      {"Shopping", "ACME COLLECTION", "", "Shopping"},  // no DES prefix
      {"Shopping", "acme corp payroll", "", "Income"},
      {"Shopping", "PAYROLL", "", "Shopping"},
      {"Shopping", "ACME PAYROLL\tX", "", "Income"},
      {"Shopping", "ACME DIR DEP", "", "Income"},
      {"Transfers & Fees", "ACH HOLD CARD PAYMENT", "", "Loan & Debt"},
      {"Transfers & Fees", "ACH HOLD PAYMENT", "", "Loan & Debt"},
      {"Transfers & Fees", "ACH HOLD", "", "Transfers & Fees"},
      {"Shopping", "ACH HOLD PAYMENT", "", "Shopping"},
      {"Transfers & Fees", "CITI CRCARDPMT", "", "Loan & Debt"},
      {"Shopping", "online banking transfer to chk 1234", "", "Transfers & Fees"},
      {"Shopping", "TRANSFER TO CHK 99", "", "Transfers & Fees"},
      {"Food & Dining", "CAFE", "", "Food & Dining"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adjust_category_by_description(c.category, c.description, c.counterparty), c.want) << c.description;
  }
}

using CategorizeByMerchant = testing::MerchantStoreTest;

TEST_F(CategorizeByMerchant, MapsThenAdjusts) {
  auto store = open(R"([{"n":["CHASE CARD"],"dc":"Financial","mt":"bank"},{"n":["NETFLIX"],"dc":"Entertainment"}])");
  EXPECT_EQ(categorize_by_merchant(*store, "NETFLIX", "NETFLIX.COM", ""), "Entertainment");
  EXPECT_EQ(categorize_by_merchant(*store, "CHASE CARD", "CHASE CARD", ""), "Transfers & Fees");
  // Financial with bank first maps to Transfers & Fees; the payment wording in the description
  // then turns that into Loan & Debt.
  EXPECT_EQ(categorize_by_merchant(*store, "CHASE CARD", "CHASE CARD E-PAYMENT", ""), "Loan & Debt");
  // An unmatched merchant gives no value at all, which callers can tell from an empty category.
  EXPECT_EQ(categorize_by_merchant(*store, "QWXZ PLUMBING", "QWXZ PLUMBING", ""), std::nullopt);
}

}  // namespace
}  // namespace kiru::merchants
