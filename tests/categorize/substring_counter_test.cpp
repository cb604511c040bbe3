#include "categorize/substring_counter.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kiru::categorize {
namespace {

TEST(SubstringCounter, CountsTheTextsANaiveSearchFinds) {
  // Overlapping and nested patterns, and ones that are each other's suffixes.
  const std::vector<std::string> patterns = {"he", "she", "his", "hers", "e", "  ", "blue bottle",
                                             "bottle", "ab", "bab", "x\xc3\xa9"};
  const std::vector<std::vector<std::string_view>> texts = {
      {"ushers"},           {"his", "hers"},      {"sh", "e"},  // no pattern spans two parts
      {"  "},               {"blue bottle co"},   {"babab"},
      {"", ""},             {"x\xc3\xa9t\xc3\xa9"}, {"bottle", "blue bottle"},
      {"\xff\xfe he"},      {},
  };
  SubstringCounter counter(patterns);
  std::vector<int64_t> expected(patterns.size(), 0);
  for (const auto& parts : texts) {
    counter.add_text(parts);
    for (size_t p = 0; p < patterns.size(); ++p) {
      bool found = false;
      for (std::string_view part : parts) found = found || part.find(patterns[p]) != std::string_view::npos;
      expected[p] += found;
    }
  }
  EXPECT_EQ(counter.counts(), expected);
  EXPECT_EQ(counter.counts()[7], 2);  // "bottle", found in both parts of one text, counts once there
}

}  // namespace
}  // namespace kiru::categorize
