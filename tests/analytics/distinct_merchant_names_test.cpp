#include "analytics/distinct_merchant_names.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analytics/name_cleaning.h"

namespace kiru::analytics {
namespace {

// Many descriptions, cleaned in several slices: the names are those of one pass
// in order, each once, without the empty ones.
TEST(DistinctMerchantNames, AreTheCleanedNamesInFirstSeenOrder) {
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) {
    const int shop = (i * 7919) % 5000;  // repeats scattered over the whole list
    switch (i % 4) {
      case 0: texts.push_back("SHOP " + std::to_string(shop) + "X LTD"); break;
      case 1: texts.push_back("SQ *CAFE" + std::to_string(shop % 300) + "A SEATTLE WA"); break;
      case 2: texts.push_back("POS DEBIT 12345"); break;  // cleans to nothing
      default: texts.push_back("shop " + std::to_string(shop) + "x ltd"); break;  // another text, the same name
    }
  }
  const std::vector<std::string_view> descriptions(texts.begin(), texts.end());

  std::vector<std::string> expected;
  std::unordered_set<std::string> seen;
  for (const std::string_view d : descriptions) {
    std::string name = normalize_merchant_name(d);
    if (!name.empty() && seen.insert(name).second) expected.push_back(std::move(name));
  }
  ASSERT_GT(expected.size(), 1000u);
  EXPECT_EQ(distinct_merchant_names(descriptions), expected);
  EXPECT_EQ(distinct_merchant_names({}), std::vector<std::string>{});

  // The cleaned distinct descriptions give the same names, and each its own.
  const CleanedDescriptions cleaned = clean_distinct_descriptions(descriptions);
  EXPECT_EQ(distinct_merchant_names_of(cleaned), expected);
  ASSERT_EQ(cleaned.names.size(), cleaned.descriptions.size());
  std::unordered_set<std::string_view> distinct;
  for (size_t i = 0; i < cleaned.descriptions.size(); ++i) {
    EXPECT_TRUE(distinct.insert(cleaned.descriptions[i]).second) << cleaned.descriptions[i];
    EXPECT_EQ(cleaned.names[i], normalize_merchant_name(cleaned.descriptions[i]));
  }
  EXPECT_EQ(distinct.size(), std::unordered_set<std::string_view>(descriptions.begin(), descriptions.end()).size());
  // Each name's id leads to the same name; an empty name has none.
  ASSERT_EQ(cleaned.name_ids.size(), cleaned.names.size());
  for (size_t i = 0; i < cleaned.names.size(); ++i) {
    if (cleaned.names[i].empty()) {
      EXPECT_EQ(cleaned.name_ids[i], CleanedDescriptions::NO_NAME);
      continue;
    }
    ASSERT_LT(cleaned.name_ids[i], cleaned.first_of_name.size());
    EXPECT_EQ(cleaned.names[cleaned.first_of_name[cleaned.name_ids[i]]], cleaned.names[i]);
  }
}

}  // namespace
}  // namespace kiru::analytics
