#include "analytics/month_keys.h"

#include <gtest/gtest.h>

#include "support/env.h"
#include "support/clock.h"

namespace kiru::analytics {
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
    test::FixedClock clock(c.instant);
    EXPECT_EQ(current_month_key(), c.current) << c.zone << " " << c.instant;
    EXPECT_EQ(previous_month_key(), c.previous) << c.zone << " " << c.instant;
  }
}

}  // namespace
}  // namespace kiru::analytics
