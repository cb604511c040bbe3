#include "questions/answer_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/time.h"
#include "questions/merchant_key.h"
#include "questions/sorts.h"
#include "support/env.h"

namespace kiru::questions {
namespace {

TEST(MonthKeys, FollowTheLocalDate) {
  struct Case {
    const char* zone;
    const char* instant;  // UTC
    const char* current;
    const char* previous;
  };
  const Case cases[] = {
      {"UTC", "2026-01-15T12:00:00Z", "2026-01", "2025-12"},
      {"UTC", "2025-10-03T12:00:00Z", "2025-10", "2025-09"},
      {"UTC", "2025-11-30T23:59:59Z", "2025-11", "2025-10"},
      // Half past midnight on 1 March in Tokyo, still February in UTC.
      {"Asia/Tokyo", "2026-02-28T15:30:00Z", "2026-03", "2026-02"},
      // Still 31 December in New York, already January in UTC.
      {"America/New_York", "2026-01-01T03:00:00Z", "2025-12", "2025-11"},
  };
  for (const auto& c : cases) {
    test::EnvVar tz{"TZ", c.zone};
    time::set_fixed_now(*time::parse_rfc3339(c.instant));
    EXPECT_EQ(current_month_key(), c.current) << c.zone << " " << c.instant;
    EXPECT_EQ(previous_month_key(), c.previous) << c.zone << " " << c.instant;
  }
  time::set_clock({});
}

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

TEST(AnswerSorts, LabelsDescendingAndMerchantTotals) {
  std::vector<LabelValue> days{{"2026-02-28", 1}, {"2026-03-10", 2}, {"2026-03-02", 3}, {"2026-03", 4}, {"2026-03-02", 5}};
  sort_pairs_by_label_desc(days);
  std::vector<double> values;
  for (const auto& d : days) values.push_back(d.second);
  EXPECT_EQ(values, (std::vector<double>{2, 3, 5, 4, 1}));

  std::vector<MerchantTotal> merchants{{"M1", 20.0, 3}, {"M2", 20.0, 9}, {"M3", 45.5, 1}, {"M4", std::nan(""), 2},
                                       {"M5", -1.0, 1}};
  sort_merchant_totals_desc(merchants);
  std::vector<std::string> names;
  for (const auto& m : merchants) names.push_back(m.merchant);
  EXPECT_EQ(names, (std::vector<std::string>{"M3", "M1", "M2", "M4", "M5"}));
}

TEST(NormalizeMerchantKey, Table) {
  struct Case {
    const char* description;
    const char* key;
  };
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
  for (const auto& c : cases) EXPECT_EQ(normalize_merchant_key(c.description), c.key) << c.description;
}

}  // namespace
}  // namespace kiru::questions
