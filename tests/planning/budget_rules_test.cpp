// The budget rules that need no store: the carry of one category under each
// rollover mode, the income test and the calendar month keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "planning/budgets/month_set_get.h"
#include "planning/budgets/rollover.h"
#include "planning/budgets/month_view.h"

namespace kiru::planning {
namespace {

struct CarryCase {
  double budgeted;
  double spent;
  std::string mode;
  double carry;
};

// The exact texts "carry_full_signed" and "no_rollover" each have their own rule. The other texts
// here, with a different case, a trailing blank or nothing at all, carry what remains if it is
// above 0. So 100 - 130 gives -30 under the first and 0 under an unknown mode. A NaN remainder is
// not above 0 and gives 0 too.
TEST(BudgetRules, CarryFollowsTheModeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const CarryCase cases[] = {
      {250, 0, "carry_positive", 250},      {250, 0, "carry_full_signed", 250},
      {250, 0, "no_rollover", 0},           {-40, 0, "carry_positive", 0},
      {-40, 0, "carry_full_signed", -40},   {100, 65, "carry_positive", 35},
      {100, 130, "carry_positive", 0},      {100, 130, "carry_full_signed", -30},
      {100, 130, "CARRY_FULL_SIGNED", 0},   {100, 130, "carry-full-signed", 0},
      {100, 65, "no_rollover ", 35},        {100, 65, "", 35},
      {50, 50, "carry_positive", 0},        {0.0, 0.0, "unknown", 0},
      {nan, 0, "carry_positive", 0},        {nan, 0, "made_up", 0},
  };
  for (const CarryCase& c : cases) {
    EXPECT_EQ(category_rollover_amount(c.budgeted, c.spent, c.mode), c.carry)
        << c.budgeted << " " << c.spent << " " << c.mode;
  }
  // Negative zero is not above 0: "carry_positive" gives plus zero.
  EXPECT_FALSE(std::signbit(category_rollover_amount(-0.0, 0.0, "carry_positive")));
  // NaN equals nothing, itself included, so this case cannot stand in the table.
  EXPECT_TRUE(std::isnan(category_rollover_amount(nan, 0, "carry_full_signed")));
}

TEST(BudgetRules, IncomeIsTheLoweredAsciiTextIncomeAnywhere) {
  for (const char* name : {"Income", "Other Income", "Freelance income", "INCOME TAX", "xincomex",
                           "InCoMe"}) {
    EXPECT_TRUE(is_income_category(name)) << name;
  }
  // A blank inside the word or a missing last letter breaks the match, and a word of similar
  // meaning such as "Salary" does not count.
  for (const char* name : {"Salary", "Paycheck", "\u0130NCOME", "In come", "Incom", ""}) {
    EXPECT_FALSE(is_income_category(name)) << name;
  }
}

TEST(BudgetRules, CalendarMonthKeys) {
  // The years 0000 and 9999 pass as well: what matters is the form of the key and a month from 01
  // to 12.
  for (const char* key : {"2024-01", "2024-12", "0000-09", "9999-10"}) {
    EXPECT_TRUE(is_calendar_month_key(key)) << key;
  }
  for (const char* key : {"2024-00", "2024-13", "2024-1", "2024-001", "March", "2024/03", "24-03",
                          "2024-03-01", "2a24-03", "2024-0x", ""}) {
    EXPECT_FALSE(is_calendar_month_key(key)) << key;
  }
}

}  // namespace
}  // namespace kiru::planning
