// The one table from the category names of bank exports to the program's.
#include "store/bank_categories.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "categorize/categorizer.h"

namespace kiru::categorize {
namespace {

using store::category_of_bank_category;

// A pair holds a name as a bank or app writes it and the category expected for it. Besides plain
// names there are ones with outer blanks, other letter case, "and" in place of "&", and a detail
// after ":" or ">", as in "Shopping > Clothing", which gives "Shopping".
TEST(BankCategories, NamesBanksAndAppsWrite) {
  const std::pair<const char*, const char*> cases[] = {
      {"Food & Drink", "Food & Dining"},        {"Restaurants", "Food & Dining"},
      {"Coffee Shops", "Food & Dining"},        {"Gas", "Transportation"},
      {"Gas & Fuel", "Transportation"},         {"Utilities", "Utilities & Phone"},
      {"Bills & Utilities", "Utilities & Phone"}, {"Bills and Utilities", "Utilities & Phone"},
      {"Gym", "Health & Medical"},              {"Mortgage & Rent", "Housing"},
      {"Groceries", "Groceries"},               {"Auto & Transport", "Transportation"},
      {"Health & Wellness", "Health & Medical"}, {"Personal Care", "Personal Care"},
      {"Travel", "Travel"},                     {"Shopping", "Shopping"},
      {"Entertainment", "Entertainment"},       {"Gifts & Donations", "Charity & Gifts"},
      {"  restaurants ", "Food & Dining"},      {"FOOD & DRINK", "Food & Dining"},
      {"Food & Drink: Coffee", "Food & Dining"}, {"Shopping > Clothing", "Shopping"},
      {"Transfers & Fees", "Transfers & Fees"}, {"Software & Subscriptions", "Software & Subscriptions"},
      {"Supermarkets and Groceries", "Groceries"}, {"Coffee & Cafes", "Food & Dining"},
      {"accommodation", "Travel"},              {"loan", "Loan & Debt"},
  };
  // An empty optional compares unequal to every name, so a name the table lacks fails here without
  // being dereferenced.
  for (const auto& [bank, ours] : cases) EXPECT_EQ(category_of_bank_category(bank), ours) << bank;
  // Names that say nothing about the spending must give no category at all, not a catch-all, so
  // that the categoriser can go on to its next source.
  for (const char* none : {"", "  ", "Other", "Uncategorized", "Misc", "General", "Xyzzy"}) {
    EXPECT_EQ(category_of_bank_category(none), std::nullopt) << none;
  }
}

TEST(BankCategories, EachProgramCategoryStandsForItself) {
  // Runs over CATEGORIES itself, so a category added there is checked here without a change to
  // this test.
  for (std::string_view name : CATEGORIES) EXPECT_EQ(category_of_bank_category(name), name) << name;
}

// Every name the table gives is one of the program's categories.
TEST(BankCategories, GivesOnlyProgramCategories) {
  // Names such as "Paycheck" and "Hotels" are not in the pairs above; for these only membership is
  // checked, not which category they get.
  for (const char* bank : {"Food & Drink", "Gas", "Gym", "Mortgage & Rent", "Coffee Shops", "Utilities", "Rent",
                           "Paycheck", "Taxes", "Bank Fees", "Student Loan", "Hotels", "Pharmacy", "Books"}) {
    const auto ours = category_of_bank_category(bank);
    // Stops before the dereferences below, which need a value.
    ASSERT_TRUE(ours) << bank;
    EXPECT_TRUE(is_known_category(*ours)) << bank << " -> " << *ours;
  }
}

}  // namespace
}  // namespace kiru::categorize
