/*
 * Pins how a category, a description and a counterparty are turned into a subcategory name. The
 * first test runs a table of calls covering keyword hits, letter case, overlapping keywords and
 * texts without a hit; the second walks the categories that have a fallback name, then some that
 * have none. The calls share no state, so rows can be added or moved freely.
 */
#include "analytics/subcategory.h"

#include <gtest/gtest.h>

#include <string>

namespace kiru::analytics {
namespace {

// The first three fields are the arguments in call order. Rows fill them by position and all four
// are texts, so swapping description and counterparty still compiles.
struct SubcategoryCase {
  std::string category;
  std::string description;
  std::string counterparty;
  std::string expected;
};

TEST(InferSubcategory, MatchesTheKeywordTable) {
  // The category decides which keywords apply, so one text can give two answers: SUBWAY 0123 is
  // Fast Food under Food & Dining but Public Transit under Transportation. The category must match
  // exactly; written in lower case it gives an empty text.
  const SubcategoryCase cases[] = {
      {"Food & Dining", "STARBUCKS STORE 1234", "", "Coffee & Tea"},
      {"Food & Dining", "UBER EATS PENDING", "", "Delivery"},
      {"Transportation", "UBER TRIP HELP.UBER.COM", "", "Rideshare"},
      {"Transportation", "UBER", "", "Transportation Other"},
      {"Food & Dining", "SUBWAY 0123", "", "Fast Food"},
      {"Transportation", "SUBWAY 0123", "", "Public Transit"},
      {"Entertainment", "POS PURCHASE 4411", "Netflix", "Streaming Video"},
      {"Entertainment", "POS PURCHASE 4411", "", "Entertainment Other"},
      {"Travel", "DELTA AIR 0062", "", "Flights"},
      {"Travel", "DELTA", "", "Travel Other"},
      {"Shopping", "APPLE.COM/BILL", "", "Electronics"},
      {"Shopping", "AMAZON MKTPLACE PMTS", "", "Online Shopping"},
      {"Income", "IRS TREAS 310 TAX REF", "", "Tax Refund"},
      {"Income", "", "", "Other Income"},
      {"Transfers & Fees", "ATM WITHDRAWAL", "", "ATM"},
      {"Transfers & Fees", "MONTHLY SERVICE FEE", "", "Bank Fees"},
      {"Education", "STARBUCKS", "", ""},
      {"Uncategorized", "STARBUCKS", "", ""},
      {"food & dining", "STARBUCKS", "", ""},
      {"Food & Dining", "starbucks reserve", "", "Coffee & Tea"},
      {"Food & Dining", "StArBuCkS", "", "Coffee & Tea"},
      // Substrings, not words; a keyword's trailing blank must be followed by one.
      {"Transportation", "KILOMETER CHARGE", "", "Parking"},
      {"Insurance", "HOMESTEAD MUTUAL", "", "Home Insurance"},
      {"Housing", "RENT", "", "Housing Other"},
      {"Housing", "RENT PAYMENT", "", "Rent"},
      // The first group in table order wins, wherever its keyword sits in the text.
      {"Food & Dining", "SUBWAY STARBUCKS", "", "Coffee & Tea"},
      // Non-ASCII letters are not folded.
      {"Food & Dining", "CAFÉ LUNA", "", "Dining Other"},
      {"Food & Dining", "cafe luna", "", "Coffee & Tea"},
      {"Software & Subscriptions", "OPENAI *CHATGPT SUBSCR", "", "AI Services"},
      {"Utilities & Phone", "PG&E WEB ONLINE", "", "Electric"},
      {"Health & Medical", "CVS/PHARMACY #123", "", "Pharmacy"},
      {"Investments", "VANGUARD BUY", "", "Investment"},
      {"Groceries", "ACME", "Trader Joe's", "Specialty Grocery"},
  };
  for (const auto& c : cases) {
    // A mismatch does not stop the loop, and the three inputs are printed because rows carry no
    // name.
    EXPECT_EQ(infer_subcategory(c.category, c.description, c.counterparty), c.expected)
        << c.category << " / " << c.description << " / " << c.counterparty;
  }
}

TEST(InferSubcategory, EveryTableHasItsDefault) {
  const std::pair<const char*, const char*> defaults[] = {
      {"Income", "Other Income"},
      {"Travel", "Travel Other"},
      {"Housing", "Housing Other"},
      {"Shopping", "General Shopping"},
      {"Groceries", "General Grocery"},
      {"Insurance", "Insurance Other"},
      {"Investments", "Investment"},
      {"Food & Dining", "Dining Other"},
      {"Entertainment", "Entertainment Other"},
      {"Transportation", "Transportation Other"},
      {"Health & Medical", "Health Other"},
      {"Transfers & Fees", "Transfer"},
      {"Utilities & Phone", "Utilities Other"},
      {"Software & Subscriptions", "Software Other"},
  };
  for (const auto& [category, fallback] : defaults) {
    // Neither ZZZ nor QQQ holds a keyword, so the search finds nothing and ends at the category's
    // fallback.
    EXPECT_EQ(infer_subcategory(category, "ZZZ", "QQQ"), fallback) << category;
  }
  for (const char* other :
       {"Tax", "Loan & Debt", "Charity & Gifts", "Personal Care", "Business", ""}) {
    // Both texts hit under other categories, so the empty answer shows that a category without a
    // table borrows neither keyword nor fallback.
    EXPECT_EQ(infer_subcategory(other, "STARBUCKS", "NETFLIX"), "") << other;
  }
}

}  // namespace
}  // namespace kiru::analytics
