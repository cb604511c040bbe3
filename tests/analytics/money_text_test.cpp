/*
 * Checks how dollar amounts are written as text, how such text is read back, and which numbers the
 * report orderings take from it. Writing rounds the stored binary value to two decimals. Reading
 * drops the leading dollar signs and gives 0 unless the whole rest is a number. The two sort keys
 * give the same results from an item's member, except that not-a-number becomes 0.
 */
#include "analytics/money_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace kiru::analytics {
namespace {

using json::Value;

TEST(FormatDollars, TwoDecimalsOfTheExactValueSignAfterTheDollar) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {3.14159, "$3.14"},   {-5, "$-5.00"},
      {1234.5, "$1234.50"}, {0, "$0.00"},
      {2.345, "$2.35"},     {1.005, "$1.00"},
      {0.125, "$0.12"},     {1e21, "$1000000000000000000000.00"},
  };
  // 2.345 is stored above the half, 1.005 below it; 0.125 is an exact half (ties to even).
  for (const auto& c : cases) EXPECT_EQ(format_dollars(c.value), c.expected) << c.value;
}

TEST(ParseMoneyText, LeadingDollarsThenAWholeDecimal) {
  const struct {
    std::optional<std::string> text;
    double expected;
  } cases[] = {
      {"$1234.50", 1234.5}, {"$$10", 10},  {"$$70.00", 70}, {"40.00", 40}, {"$-5.25", -5.25},
      {"$+3", 3},           {"$1e2", 100}, {"-$5", 0},      {"$ 5", 0},    {"$1,200.00", 0},
      {"12,000.00", 0},     {"", 0},       {"$", 0},        {" 5", 0},     {"5%", 0},
      {std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_money_text(c.text), c.expected) << c.text.value_or("(no text)");
  }
  // NaN compares unequal to itself, so this case can't be a row in the table above.
  EXPECT_TRUE(std::isnan(parse_money_text("$nan")));
  EXPECT_EQ(parse_money_text("$-inf"), -std::numeric_limits<double>::infinity());
}

TEST(SortKeys, ReadTheMembersAsTheReportsWriteThem) {
  const Value item = {{"a", "$$40.00"}, {"b", 500},    {"c", "$-12.00"}, {"d", "$nan"},
                      {"e", "$-0.00"},  {"f", "$inf"}, {"p", "12%%"},    {"q", "9 %"},
                      {"r", "+15%"},    {"s", "$15%"}, {"t", "nan%"}};
  EXPECT_EQ(money_sort_key(item, "a"), 40);
  EXPECT_EQ(money_sort_key(item, "b"), 0);  // a JSON number is no money text
  EXPECT_EQ(money_sort_key(item, "c"), -12);
  EXPECT_EQ(money_sort_key(item, "d"), 0);  // not-a-number counts as 0
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign bit is read to show that "$-0.00" gives
  // plain zero.
  EXPECT_FALSE(std::signbit(money_sort_key(item, "e")));
  EXPECT_EQ(money_sort_key(item, "f"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(money_sort_key(item, "missing"), 0);
  EXPECT_EQ(percent_sort_key(item, "p"), 12);
  // The blank stays once the "%" is gone, and "9 " is not wholly a number.
  EXPECT_EQ(percent_sort_key(item, "q"), 0);
  EXPECT_EQ(percent_sort_key(item, "r"), 15);
  EXPECT_EQ(percent_sort_key(item, "s"), 0);  // no "$" is removed for percentages
  EXPECT_EQ(percent_sort_key(item, "t"), 0);
  EXPECT_EQ(percent_sort_key(item, "b"), 0);
}

}  // namespace
}  // namespace kiru::analytics
