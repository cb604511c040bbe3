/*
 * Two tables pin text folding: one for matching a transaction's category with the category asked
 * for, one for the key made from a bank description.
 */
#include "questions/answer_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics/merchant_key.h"

namespace kiru::questions {
namespace {

// Either text may contain the other once case is folded, so "Gas" matches "Gasoline Stations"; an
// empty category fails even against an empty question.
TEST(CategoryMatches, Table) {
  struct Case {
    const char* category;
    const char* asked;
    bool match;
  };
  const Case cases[] = {
      {"Food & Dining", "food", true},
      {"Food", "Food & Dining", true},
      {"GROCERIES", "groceries", true},
      {"Groceries", "Food", false},
      {"", "Food", false},
      {"", "", false},
      {"Shopping", "", true},
      {"Gas", "Gasoline Stations", true},
      {"ΤΑΞΊΔΙΑ ΟΔΟΣ", "ταξίδια οδος", true},  // final sigma
      {"ΟΔΟΣ", "οδοσ", false},
      {"Café", "CAFÉ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(category_matches(c.category, c.asked), c.match) << c.category << " / " << c.asked;
}

TEST(NormalizeMerchantKey, Table) {
  struct Case {
    const char* description;
    const char* key;
  };
  // Upper-casing can lengthen the text: ß becomes SS. A tab vanishes, while a run of plain spaces
  // shrinks to one.
  const Case cases[] = {
      {"Amazon.com*Mktp", "AMAZONCOMMKTP"},
      {"Whole\tFoods", "WHOLEFOODS"},
      {"Whole  Foods   Market", "WHOLE FOODS MARKET"},
      {"  café ", "CAFÉ"},
      {"straße 5", "STRASSE 5"},
      {"caf\u00e9\u00a0bar", "CAFÉBAR"},  // the no-break space goes
      {"*** -- !!", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(analytics::normalize_merchant_key(c.description), c.key) << c.description;
}

}  // namespace
}  // namespace kiru::questions
