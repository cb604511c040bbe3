#include "questions/answer_blocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/time.h"
#include "analytics/merchant_key.h"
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
  for (const auto& c : cases) EXPECT_EQ(analytics::normalize_merchant_key(c.description), c.key) << c.description;
}

}  // namespace
}  // namespace kiru::questions
