/*
 * Checks the kiru::time functions: the replaceable clock, Unix conversions, the local zone, dates,
 * RFC 3339 text and duration notation. Expected instants are built from UTC parts by small
 * helpers, so they do not depend on the zone of the machine. The clock and the TZ variable are
 * state of the whole process. Tests that change TZ use the ZoneTest fixture, which restores it and
 * resets the clock, while the clock test outside the fixture resets the clock itself.
 */
#include "common/time.h"
#include "common/time_testing.h"

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kiru::time {
namespace {

using namespace std::chrono_literals;
using date::year_month_day;
using std::chrono::nanoseconds;

// No check is made here, so an impossible date would be built without complaint; callers pass real
// ones.
year_month_day ymd(int y, unsigned m, unsigned d) {
  return year_month_day{date::year{y}, date::month{m}, date::day{d}};
}

// An instant given in UTC parts.
SysTime utc(int y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, int64_t ns = 0) {
  // The date becomes midnight UTC, and the remaining parts are added as plain durations. Left out,
  // they give midnight.
  return SysTime{date::sys_days{ymd(y, mo, d)}} + std::chrono::hours{h} +
         std::chrono::minutes{mi} + std::chrono::seconds{s} + nanoseconds{ns};
}

// Sets TZ for one test and puts the old value back afterwards.
class ZoneTest : public testing::Test {
 protected:
  void SetUp() override {
    // The text is copied because a later setenv may invalidate the pointer that getenv returned.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // A fixed clock set in a test would otherwise still be in force for the tests that follow.
    set_clock({});
  }
  // The final 1 lets setenv overwrite a value that is already there.
  static void use_tz(const char* tz) { setenv("TZ", tz, 1); }

 private:
  // Empty means TZ was not set at all, which differs from TZ set to an empty string and is
  // restored with unsetenv.
  std::optional<std::string> saved_;
};

TEST(Clock, FixedAndRestored) {
  const SysTime fixed = utc(2026, 1, 2, 3, 4, 5);
  set_fixed_now(fixed);
  EXPECT_EQ(now(), fixed);
  EXPECT_EQ(now(), fixed);

  int calls = 0;
  // The clock holds references to locals of this test, so it has to be removed before the test
  // returns, as is done below. The counter also shows that each now() asks the clock exactly once.
  set_clock([&] { return fixed + std::chrono::seconds{++calls}; });
  EXPECT_EQ(now(), fixed + 1s);
  EXPECT_EQ(now(), fixed + 2s);

  set_clock({});
  const auto system = std::chrono::system_clock::now();
  const auto got = now();
  // The two readings are taken one after the other, so they can only be close, not equal.
  EXPECT_LT(std::chrono::abs(got - system), 5s);
}

TEST(Clock, UnixConversionsFloor) {
  EXPECT_EQ(unix_seconds(utc(1970, 1, 1)), 0);
  EXPECT_EQ(unix_seconds(utc(2026, 1, 2, 3, 4, 5, 999'999'999)), 1767323045);
  EXPECT_EQ(unix_millis(utc(2026, 1, 2, 3, 4, 5, 999'999'999)), 1767323045999);
  // Before the epoch the value is floored, not truncated towards zero.
  EXPECT_EQ(unix_seconds(SysTime{-1ns}), -1);
  EXPECT_EQ(unix_millis(SysTime{-1ns}), -1);
  // -1.5 seconds floors to -2; cutting off the fraction would give -1 and place the instant in the
  // wrong second.
  EXPECT_EQ(unix_seconds(SysTime{-1'500'000'000ns}), -2);
  EXPECT_EQ(from_unix_seconds(1767323045), utc(2026, 1, 2, 3, 4, 5));
  EXPECT_EQ(from_unix_millis(1767323045123), utc(2026, 1, 2, 3, 4, 5, 123'000'000));
  EXPECT_EQ(from_unix_seconds(-86400), utc(1969, 12, 31));
  // These counts are far outside what nanoseconds in 64 bits can hold. The result stops at the
  // nearest end of the range, where a plain multiplication would overflow.
  EXPECT_EQ(from_unix_seconds(std::numeric_limits<int64_t>::max()), SysTime::max());
  EXPECT_EQ(from_unix_millis(std::numeric_limits<int64_t>::min()), SysTime::min());
}

// TZ changes several times within this test, and each change must show in the next call, so a zone
// remembered from an earlier value would fail here.
TEST_F(ZoneTest, ZoneFollowsTz) {
  use_tz("Europe/Berlin");
  ASSERT_NE(local_zone(), nullptr);
  EXPECT_EQ(local_zone()->name(), "Europe/Berlin");
  // The offset belongs to an instant and not just to a zone: Berlin is one hour ahead in January
  // and two in July.
  EXPECT_EQ(local_offset_seconds(utc(2026, 1, 15)), 3600);
  EXPECT_EQ(local_offset_seconds(utc(2026, 7, 15)), 7200);

  use_tz(":Asia/Tokyo");  // a leading ':' is ignored
  ASSERT_NE(local_zone(), nullptr);
  EXPECT_EQ(local_zone()->name(), "Asia/Tokyo");
  EXPECT_EQ(local_offset_seconds(utc(2026, 7, 15)), 9 * 3600);

  use_tz("America/St_Johns");
  // Zones west of Greenwich are negative, and offsets need not be whole hours: three and a half
  // hours give -12600.
  EXPECT_EQ(local_offset_seconds(utc(2026, 1, 15)), -(3 * 3600 + 1800));

  use_tz("UTC");
  EXPECT_EQ(local_offset_seconds(utc(2026, 7, 15)), 0);

  // Unknown or empty TZ reads as UTC, as the C library does.
  use_tz("Nowhere/Atlantis");
  ASSERT_NE(local_zone(), nullptr);
  EXPECT_EQ(local_offset_seconds(utc(2026, 7, 15)), 0);
  use_tz("");
  EXPECT_EQ(local_offset_seconds(utc(2026, 7, 15)), 0);

  // Without TZ the system zone is used; it is always some zone.
  unsetenv("TZ");
  EXPECT_NE(local_zone(), nullptr);
}

TEST_F(ZoneTest, DaylightSavingTransition) {
  use_tz("Europe/Berlin");
  // Clocks go from 02:00 CET to 03:00 CEST at 01:00 UTC on 2024-03-31.
  EXPECT_EQ(local_datetime(utc(2024, 3, 31, 0, 59, 59)), "2024-03-31 01:59:59");
  // One second later in UTC, the wall clock jumps from 01:59:59 to 03:00:00. Local times between
  // 02:00 and 03:00 do not exist on that day, so no instant may be shown as one.
  EXPECT_EQ(local_datetime(utc(2024, 3, 31, 1, 0, 0)), "2024-03-31 03:00:00");
  EXPECT_EQ(local_datetime_t(utc(2024, 3, 31, 1, 0, 0)), "2024-03-31T03:00:00");
  EXPECT_EQ(local_offset_seconds(utc(2024, 3, 31, 0, 59, 59)), 3600);
  EXPECT_EQ(local_offset_seconds(utc(2024, 3, 31, 1, 0, 0)), 7200);
}

TEST_F(ZoneTest, LocalDateAndDatetime) {
  struct Case {
    const char* tz;
    SysTime t;
    year_month_day date;
    const char* datetime;
  };
  // Most rows put the local date on another day than UTC, or just short of it. Kiritimati is 14
  // hours ahead, so 10:00 UTC on December 31 is already midnight of the new year. The last row
  // lies half a second before the epoch and must stay at 23:59:59, not round up to 1970.
  const Case cases[] = {
      {"UTC", utc(2024, 3, 10, 23, 30, 0, 999'999'999), ymd(2024, 3, 10), "2024-03-10 23:30:00"},
      {"Europe/Berlin", utc(2024, 3, 10, 23, 30), ymd(2024, 3, 11), "2024-03-11 00:30:00"},
      {"America/Los_Angeles", utc(2024, 3, 10, 23, 30), ymd(2024, 3, 10), "2024-03-10 16:30:00"},
      {"America/Los_Angeles", utc(2024, 1, 1, 7, 59, 59), ymd(2023, 12, 31), "2023-12-31 23:59:59"},
      {"Pacific/Kiritimati", utc(2023, 12, 31, 10), ymd(2024, 1, 1), "2024-01-01 00:00:00"},
      {"UTC", utc(1969, 12, 31, 23, 59, 59, 500'000'000), ymd(1969, 12, 31), "1969-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    use_tz(c.tz);
    EXPECT_EQ(local_date(c.t), c.date) << c.tz << " " << c.datetime;
    EXPECT_EQ(local_datetime(c.t), c.datetime) << c.tz;
  }
}

TEST_F(ZoneTest, TodayUsesTheClock) {
  use_tz("Asia/Tokyo");
  set_fixed_now(utc(2026, 1, 1, 15, 0));  // midnight in Tokyo
  EXPECT_EQ(today(), ymd(2026, 1, 2));
  EXPECT_EQ(today_ymd(), "2026-01-02");
  // The clock still stands at 15:00 UTC. Only the zone changed, and that alone moves today back to
  // January 1.
  use_tz("UTC");
  EXPECT_EQ(today_ymd(), "2026-01-01");
}

// Years 0 to 9999 are padded to four digits. Outside that span a sign is written, so 10000 gets a
// plus and -1 becomes -0001.
TEST(Dates, FormatYmd) {
  EXPECT_EQ(format_ymd(ymd(2024, 2, 29)), "2024-02-29");
  EXPECT_EQ(format_ymd(ymd(1999, 12, 31)), "1999-12-31");
  EXPECT_EQ(format_ymd(ymd(5, 1, 2)), "0005-01-02");
  EXPECT_EQ(format_ymd(ymd(0, 1, 1)), "0000-01-01");
  EXPECT_EQ(format_ymd(ymd(10000, 1, 1)), "+10000-01-01");
  EXPECT_EQ(format_ymd(ymd(-1, 1, 1)), "-0001-01-01");
}

// The parser takes exactly four, two and two ASCII digits joined by hyphens, and the day must
// exist. 2000 is a leap year because 400 divides it, while 1900 is not, so its February 29 is
// among the refused texts.
TEST(Dates, StrictParse) {
  struct Valid {
    const char* text;
    year_month_day want;
  };
  const Valid valid[] = {
      {"2024-02-29", ymd(2024, 2, 29)},  // leap year
      {"2000-02-29", ymd(2000, 2, 29)},  // divisible by 400
      {"2023-12-31", ymd(2023, 12, 31)},
      {"1970-01-01", ymd(1970, 1, 1)},
      {"0001-01-01", ymd(1, 1, 1)},
      {"9999-12-31", ymd(9999, 12, 31)},
      {"2024-04-30", ymd(2024, 4, 30)},
  };
  for (const auto& c : valid) {
    EXPECT_EQ(parse_ymd(c.text), c.want) << c.text;
  }
  // Blanks at either end, a sign, a missing zero, a time after the date and fullwidth digits all
  // give nullopt; nothing is skipped or guessed.
  const char* invalid[] = {
      "2024-02-30", "2023-02-29", "1900-02-29", "2024-04-31", "2024-13-01", "2024-00-10",
      "2024-01-00", "2024-01-32", "2024-1-01",  "2024-01-1",  "24-01-01",   "02024-01-01",
      "2024/01/01", "2024-01-01 ", " 2024-01-01", "2024-01-01T00:00:00", "+2024-01-01",
      "2024-01-1a", "",           "2024-01",    "2024--01-01", "20240101",  "2024-0a-01",
      "２０２４-01-01",
  };
  for (const char* t : invalid) {
    EXPECT_EQ(parse_ymd(t), std::nullopt) << "'" << t << "'";
  }
}

// Days count from 1970-01-01, negative before it, and each row is checked in both directions.
// 2000-03-01 is 30 * 365 days, plus 7 leap days from 1972 to 1996, plus 60 for January and
// February: 11017.
TEST(Dates, DaysFromCivil) {
  struct Case {
    year_month_day d;
    int64_t days;
  };
  const Case cases[] = {
      {ymd(1970, 1, 1), 0},        {ymd(1970, 1, 2), 1},         {ymd(1969, 12, 31), -1},
      {ymd(2000, 3, 1), 11017},    {ymd(2024, 2, 29), 19782},    {ymd(2026, 1, 2), 20455},
      {ymd(1, 1, 1), -719162},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(days_from_civil(c.d), c.days) << format_ymd(c.d);
    EXPECT_EQ(civil_from_days(c.days), c.d) << c.days;
  }
}

// Auto writes the fewest of 0, 3, 6 or 9 digits that lose nothing: 120ms gives .120, and 1000ns
// needs six digits. The fixed choices always write their width and truncate, since rounding
// .999999999 up would carry into the next second.
TEST(Rfc3339, UtcWriter) {
  const SysTime base = utc(2026, 1, 2, 3, 4, 5);
  struct Case {
    SysTime t;
    Fraction f;
    bool use_z;
    const char* want;
  };
  const Case cases[] = {
      {base, Fraction::Auto, false, "2026-01-02T03:04:05+00:00"},
      {base, Fraction::Auto, true, "2026-01-02T03:04:05Z"},
      {base + 500ms, Fraction::Auto, false, "2026-01-02T03:04:05.500+00:00"},
      {base + 120ms, Fraction::Auto, true, "2026-01-02T03:04:05.120Z"},
      {base + 123456us, Fraction::Auto, false, "2026-01-02T03:04:05.123456+00:00"},
      {base + 1000ns, Fraction::Auto, false, "2026-01-02T03:04:05.000001+00:00"},
      {base + 1ns, Fraction::Auto, false, "2026-01-02T03:04:05.000000001+00:00"},
      {base + 123456789ns, Fraction::Auto, false, "2026-01-02T03:04:05.123456789+00:00"},
      {base + 123456789ns, Fraction::Secs, false, "2026-01-02T03:04:05+00:00"},
      {base + 123456789ns, Fraction::Millis, false, "2026-01-02T03:04:05.123+00:00"},
      {base + 123456789ns, Fraction::Micros, false, "2026-01-02T03:04:05.123456+00:00"},
      {base + 123456789ns, Fraction::Nanos, false, "2026-01-02T03:04:05.123456789+00:00"},
      {base + 999999999ns, Fraction::Millis, false, "2026-01-02T03:04:05.999+00:00"},  // truncated
      {base, Fraction::Millis, false, "2026-01-02T03:04:05.000+00:00"},
      {base, Fraction::Nanos, true, "2026-01-02T03:04:05.000000000Z"},
      {utc(1970, 1, 1), Fraction::Auto, false, "1970-01-01T00:00:00+00:00"},
      {SysTime{-500ms}, Fraction::Auto, false, "1969-12-31T23:59:59.500+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339_utc(c.t, c.f, c.use_z), c.want);
  }
}

TEST_F(ZoneTest, Rfc3339LocalWriter) {
  struct Case {
    const char* tz;
    SysTime t;
    const char* want;
  };
  // Both the clock time and the offset come from the zone at that instant. For St. John's,
  // 03:04:05 less 3:30 is 23:34:05 on the day before, so the date changes too.
  const Case cases[] = {
      {"UTC", utc(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05+00:00"},
      {"Europe/Berlin", utc(2026, 1, 2, 3, 4, 5), "2026-01-02T04:04:05+01:00"},
      {"Europe/Berlin", utc(2026, 7, 2, 3, 4, 5, 250'000'000), "2026-07-02T05:04:05.250+02:00"},
      {"America/New_York", utc(2026, 1, 2, 3, 4, 5), "2026-01-01T22:04:05-05:00"},
      {"America/St_Johns", utc(2026, 1, 2, 3, 4, 5), "2026-01-01T23:34:05-03:30"},
      {"Asia/Kolkata", utc(2026, 1, 2, 3, 4, 5), "2026-01-02T08:34:05+05:30"},
      {"Asia/Kathmandu", utc(2026, 1, 2, 3, 4, 5), "2026-01-02T08:49:05+05:45"},
  };
  for (const auto& c : cases) {
    use_tz(c.tz);
    EXPECT_EQ(rfc3339_local(c.t), c.want) << c.tz;
  }
}

TEST(Rfc3339, Reader) {
  const SysTime base = utc(2026, 1, 2, 3, 4, 5);
  struct Case {
    const char* text;
    SysTime want;
  };
  // The offset is subtracted to reach UTC: 04:04:05+01:00 is 03:04:05Z. T and Z may be lower case
  // and a space may replace the T. Second 60 is accepted and lands on the first second of the next
  // minute, here in the next year.
  const Case cases[] = {
      {"2026-01-02T03:04:05Z", base},
      {"2026-01-02T03:04:05+00:00", base},
      {"2026-01-02T03:04:05-00:00", base},
      {"2026-01-02t03:04:05z", base},
      {"2026-01-02 03:04:05Z", base},
      {"2026-01-02T04:04:05+01:00", base},
      {"2026-01-01T22:04:05-05:00", base},
      {"2026-01-02T08:34:05+05:30", base},
      {"2026-01-02T03:04:05.5Z", base + 500ms},
      {"2026-01-02T03:04:05.500+00:00", base + 500ms},
      {"2026-01-02T03:04:05.000000001Z", base + 1ns},
      {"2026-01-02T03:04:05.123456789Z", base + 123456789ns},
      {"2026-01-02T03:04:05.1234567899999Z", base + 123456789ns},  // beyond ns dropped
      {"2026-01-02T03:04:05+23:59", base - 23h - 59min},
      {"2016-12-31T23:59:60Z", utc(2017, 1, 1)},  // leap second
      {"1969-12-31T23:59:59.5Z", SysTime{-500ms}},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29)},
  };
  for (const auto& c : cases) {
    const auto got = parse_rfc3339(c.text);
    // ASSERT is needed here because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
  // The whole text must match, so a trailing blank or a second Z is refused. The offset is
  // required and needs its colon. The last two are well-formed dates, but SysTime cannot hold them
  // and they must be refused, not wrapped to some other instant.
  const char* invalid[] = {
      "",
      "2026-01-02",
      "2026-01-02T03:04:05",        // no offset
      "2026-01-02T03:04Z",          // no seconds
      "2026-01-02T3:04:05Z",
      "2026-01-02X03:04:05Z",
      "2026-01-02T03:04:05.Z",      // fraction without digits
      "2026-01-02T03:04:05,5Z",
      "2026-02-30T03:04:05Z",       // no such day
      "2026-01-02T24:00:00Z",
      "2026-01-02T03:60:05Z",
      "2026-01-02T03:04:61Z",
      "2026-01-02T03:04:05+24:00",
      "2026-01-02T03:04:05+01:60",
      "2026-01-02T03:04:05+0100",
      "2026-01-02T03:04:05+01",
      "2026-01-02T03:04:05+01:00 ",
      " 2026-01-02T03:04:05Z",
      "2026-01-02T03:04:05ZZ",
      "2026-01-02T03:04:05 Z",
      "2026-01-02T03:04:05UTC",
      "26-01-02T03:04:05Z",
      "1600-01-01T00:00:00Z",       // before what SysTime holds
      "2262-04-12T00:00:00Z",       // after it
  };
  for (const char* t : invalid) {
    EXPECT_EQ(parse_rfc3339(t), std::nullopt) << "'" << t << "'";
  }
}

// Writing with the default fraction loses no nanosecond, so reading back gives the same instant,
// before the epoch as well. 2262-04-11 is the last midnight that fits in SysTime. The second check
// covers the Z form with all nine digits.
TEST(Rfc3339, RoundTrip) {
  const SysTime times[] = {utc(2026, 1, 2, 3, 4, 5, 123456789), utc(1999, 12, 31, 23, 59, 59),
                           SysTime{-1ns}, utc(2262, 4, 11)};
  for (SysTime t : times) {
    EXPECT_EQ(parse_rfc3339(rfc3339_utc(t)), t) << rfc3339_utc(t);
    EXPECT_EQ(parse_rfc3339(rfc3339_utc(t, Fraction::Nanos, true)), t);
  }
}

// The unit is the largest one, up to seconds, in which the amount is at least 1, and trailing
// zeros of the fraction are dropped: 61'250'000'000 gives 61.25s. There are no minutes or hours,
// so an hour reads 3600s. The lowest int64_t has no positive counterpart in that type, so its row
// fails if the sign is removed by simple negation.
TEST(Durations, Notation) {
  struct Case {
    int64_t ns;
    const char* want;
  };
  const Case cases[] = {
      {0, "0ns"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\u00B5s"},
      {1'500, "1.5\u00B5s"},
      {1'001, "1.001\u00B5s"},
      {999'999, "999.999\u00B5s"},
      {1'000'000, "1ms"},
      {12'000'000, "12ms"},
      {1'500'000, "1.5ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {2'000'000'001, "2.000000001s"},
      {3'600'000'000'000, "3600s"},
      {61'250'000'000, "61.25s"},
      {-1'500, "-1.5\u00B5s"},
      {std::numeric_limits<int64_t>::min(), "-9223372036.854775808s"},
      {std::numeric_limits<int64_t>::max(), "9223372036.854775807s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_duration(nanoseconds{c.ns}), c.want) << c.ns;
  }
  // The micro sign is U+00B5, two bytes in UTF-8.
  EXPECT_EQ(format_duration(1500ns), "1.5\xC2\xB5s");
}

}  // namespace
}  // namespace kiru::time
