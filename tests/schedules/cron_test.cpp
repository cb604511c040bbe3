/*
 * Checks cron expressions from three sides: whether they validate, whether a field matches a
 * number, and which instant a schedule falls due next. Table rows feed parameterised tests that
 * compare results and error texts exactly. Validation and matching have separate tables because
 * they treat bad input differently: a zero step is an error to the validator, but merely fails to
 * match in the matcher. The next-run tables pass in both the current time and the Berlin zone, so
 * their results do not hang on the machine. The last fixture covers the overload that takes
 * neither, and puts TZ back afterwards.
 */
#include "schedules/cron.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <ostream>

#include <gtest/gtest.h>

#include "common/time.h"
#include "support/clock.h"

namespace kiru::schedules {
namespace {

using namespace std::chrono;

// ---- validation ---------------------------------------------------------------

struct ValidateCase {
  const char* expr;
  const char* error;  // nullptr: valid
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to name the failing row;
// without it the struct would be printed as raw bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << '"' << c.expr << '"'; }

class ValidateCron : public ::testing::TestWithParam<ValidateCase> {};

// Fields are checked from left to right and parts of a list likewise, and the first fault wins:
// "1,70,x" complains about 70 and never reaches x, and "0 x * * 9" reports the hour, not the
// weekday.
TEST_P(ValidateCron, GivesTheFirstProblemInItsOwnWords) {
  const ValidateCase& c = GetParam();
  Status s = validate_cron(c.expr);
  if (c.error == nullptr) {
    // The streamed message is evaluated only if the check fails, so error() is not read from a
    // Status that holds none.
    EXPECT_TRUE(s.has_value()) << c.expr << ": " << s.error();
  } else {
    // ASSERT leaves the test here if the expression was accepted, because the next line needs an
    // error to read.
    ASSERT_FALSE(s.has_value()) << c.expr;
    EXPECT_EQ(s.error(), c.error);
  }
}

// Too few fields, too many fields and an empty expression all give this one text.
constexpr const char* FIVE_FIELDS =
    "Cron expression must have exactly 5 fields (minute hour day month weekday)";

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateCron,
    ::testing::Values(
        ValidateCase{"0 9 * * 1-5", nullptr},
        ValidateCase{"  0 9 * * 1-5  ", nullptr},
        ValidateCase{"+5 * * * *", nullptr},
        ValidateCase{"*/59 * * * *", nullptr},
        ValidateCase{"* * * *", FIVE_FIELDS},
        ValidateCase{"0 9 * * * *", FIVE_FIELDS},
        ValidateCase{"60 * * * *", "Invalid minute field '60': value 60 out of bounds 0-59"},
        ValidateCase{"* * * * 7", "Invalid day-of-week field '7': value 7 out of bounds 0-6"},
        ValidateCase{"*/0 * * * *", "Invalid minute field '*/0': step cannot be zero"},
        ValidateCase{"*/60 * * * *", "Invalid minute field '*/60': step 60 exceeds max 59"},
        ValidateCase{"5-1 * * * *", "Invalid minute field '5-1': range 5-1 out of bounds 0-59"},
        ValidateCase{"1-2-3 * * * *", "Invalid minute field '1-2-3': invalid range syntax"},
        ValidateCase{"1-10/0 * * * *", "Invalid minute field '1-10/0': step cannot be zero"},
        ValidateCase{"1-10/x * * * *",
                     "Invalid minute field '1-10/x': range step must be a number"},
        ValidateCase{"1,,2 * * * *", "Invalid minute field '1,,2': must be a number"},
        ValidateCase{"0 0 * JAN *", "Invalid month field 'JAN': must be a number"},
        ValidateCase{"5/2 * * * *", "Invalid minute field '5/2': must be a number"},
        ValidateCase{"0 0 0 * *", "Invalid day-of-month field '0': value 0 out of bounds 1-31"},
        // Beyond the table: the remaining messages, later fields, other white space.
        ValidateCase{"", FIVE_FIELDS},
        ValidateCase{"0\t9\n*\u00a0*\u2003*", nullptr},
        ValidateCase{"0 24 * * *", "Invalid hour field '24': value 24 out of bounds 0-23"},
        ValidateCase{"0 0 1 13 *", "Invalid month field '13': value 13 out of bounds 1-12"},
        ValidateCase{"*/x * * * *", "Invalid minute field '*/x': step must be a number"},
        ValidateCase{"*/ * * * *", "Invalid minute field '*/': step must be a number"},
        ValidateCase{"a-5 * * * *", "Invalid minute field 'a-5': range start must be a number"},
        ValidateCase{"-5 * * * *", "Invalid minute field '-5': range start must be a number"},
        ValidateCase{"1- * * * *", "Invalid minute field '1-': range end must be a number"},
        ValidateCase{"0 0 0-5 * *",
                     "Invalid day-of-month field '0-5': range 0-5 out of bounds 1-31"},
        ValidateCase{"1-10/99 * * * *", nullptr},  // a range step is not bounded
        ValidateCase{"1,70,x * * * *", "Invalid minute field '1,70,x': value 70 out of bounds 0-59"},
        ValidateCase{"*/15,1-5/2,7 * * * *", nullptr},
        ValidateCase{"4294967296 * * * *", "Invalid minute field '4294967296': must be a number"},
        ValidateCase{"0 0 * * 1-7",
                     "Invalid day-of-week field '1-7': range 1-7 out of bounds 0-6"},
        ValidateCase{"007 * * * *", nullptr},
        ValidateCase{"0 x * * 9", "Invalid hour field 'x': must be a number"}));

// The step is measured against the upper bound, so 6 is allowed for 0-6 and 7 is not. The messages
// here lack the "Invalid ... field" lead, which appears only in the errors of validate_cron.
TEST(ValidateCronField, TakesTheBoundsItIsGiven) {
  EXPECT_TRUE(validate_cron_field("*/6", 0, 6).has_value());
  EXPECT_EQ(validate_cron_field("*/7", 0, 6).error(), "step 7 exceeds max 6");
  EXPECT_EQ(validate_cron_field("3", 5, 9).error(), "value 3 out of bounds 5-9");
  // A comma at either end leaves an empty part, and an empty part fails as a number.
  EXPECT_EQ(validate_cron_field("1,", 0, 9).error(), "must be a number");
  EXPECT_EQ(validate_cron_field(",1", 0, 9).error(), "must be a number");
}

// ---- matching -----------------------------------------------------------------

struct MatchCase {
  const char* field;
  uint32_t value;
  bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.field << " vs " << c.value; }

class CronFieldMatches : public ::testing::TestWithParam<MatchCase> {};

// The matcher is given no bounds and returns a plain bool, so a malformed part can only show up as
// "no match".
TEST_P(CronFieldMatches, Table) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(cron_field_matches(c.field, c.value), c.matches) << c.field << " vs " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, CronFieldMatches,
    ::testing::Values(
        MatchCase{"*", 0, true}, MatchCase{"*", 4000000000u, true},
        // Steps count from zero, not from the field's minimum.
        MatchCase{"*/2", 2, true}, MatchCase{"*/2", 1, false}, MatchCase{"*/2", 0, true},
        MatchCase{"*/3", 3, true}, MatchCase{"*/3", 12, true}, MatchCase{"*/3", 1, false},
        MatchCase{"*/1", 17, true},
        MatchCase{"*/0", 0, false}, MatchCase{"*/x", 0, false},
        MatchCase{"*/60", 0, true}, MatchCase{"*/60", 30, false},
        // Range steps count from the range start.
        MatchCase{"10-20/5", 15, true}, MatchCase{"10-20/5", 12, false},
        MatchCase{"10-20/5", 20, true}, MatchCase{"10-20/5", 25, false},
        MatchCase{"1-5", 1, true}, MatchCase{"1-5", 5, true}, MatchCase{"1-5", 6, false},
        MatchCase{"5-1", 3, false}, MatchCase{"5-1", 5, false},
        MatchCase{"1-10/x", 5, true},  // a step that is not a number is ignored
        MatchCase{"1-10/", 5, true}, MatchCase{"1-10/0", 5, false},
        MatchCase{"1-2-3", 2, false}, MatchCase{"a-3", 2, false},
        MatchCase{"+5", 5, true}, MatchCase{"05", 5, true}, MatchCase{"5", 6, false},
        MatchCase{"-5", 5, false}, MatchCase{"JAN", 1, false}, MatchCase{"", 0, false},
        MatchCase{"5/2", 5, false},
        MatchCase{"1,3,5", 3, true}, MatchCase{"1,3,5", 4, false},
        MatchCase{"x,4", 4, true}, MatchCase{"*/20,7-8", 40, true},
        MatchCase{"*/20,7-8", 8, true}, MatchCase{"*/20,7-8", 9, false}));

// ---- next run -----------------------------------------------------------------

const date::time_zone* berlin() { return date::locate_zone("Europe/Berlin"); }

// A wall-clock time in Berlin that exists exactly once.
time::SysTime berlin_at(date::local_days day, nanoseconds tod) {
  // The time of day is added on the local calendar, so 20h means 20:00 on the wall whatever the
  // offset. Passing date::choose selects the conversion that does not throw on a repeated or
  // skipped time.
  return berlin()->to_sys(date::local_time<nanoseconds>{day.time_since_epoch() + tod},
                          date::choose::earliest);
}

// The expected text includes the UTC offset, so a row checks the instant and not just the
// wall-clock reading.
struct NextRunCase {
  const char* label;
  time::SysTime now;
  const char* expr;
  const char* next;  // nullptr: nothing
};

void PrintTo(const NextRunCase& c, std::ostream* os) { *os << c.label; }

class NextRunFromCron : public ::testing::TestWithParam<NextRunCase> {};

// The search starts at the next whole minute: 09:29:30 can give 09:30, but exactly 09:30:00 gives
// 09:31.
TEST_P(NextRunFromCron, FindsTheFirstMatchingMinuteAfterNow) {
  const NextRunCase& c = GetParam();
  std::optional<std::string> got = next_run_from_cron(c.expr, c.now, berlin());
  if (c.next == nullptr) {
    // value_or lets the message show the unexpected time, and stays defined when there is none.
    EXPECT_EQ(got, std::nullopt) << c.label << ": " << got.value_or("");
  } else {
    EXPECT_EQ(got, std::optional<std::string>(c.next)) << c.label;
  }
}

using date::days;
using date::local_days;
using namespace date::literals;

// Counting from this date, the next Sunday is 19 May and the next Monday 20 May, both in summer
// time.
const local_days WED{2024_y / 5 / 15};  // a Wednesday

// Day and weekday must both match, so "0 12 13 * 5" waits for Friday 13 September instead of
// taking the first Friday. From 14 July 2018 the next such Friday is in September 2019, beyond the
// 366-day window, hence nothing. On 31 March 2024 Berlin jumps from 02:00 to 03:00, so 02:30 does
// not exist and the run moves to 1 April. On 27 October 02:30 occurs twice and the earlier one, at
// +02:00, is taken. Expressions that do not validate give no result, not an error.
INSTANTIATE_TEST_SUITE_P(
    Table, NextRunFromCron,
    ::testing::Values(
        NextRunCase{"next minute", berlin_at(WED, 9h + 29min + 30s), "* * * * *",
                    "2024-05-15T09:30:00+02:00"},
        NextRunCase{"exact minute", berlin_at(WED, 9h + 30min), "* * * * *",
                    "2024-05-15T09:31:00+02:00"},
        NextRunCase{"current minute is never a result", berlin_at(WED, 9h + 29min + 30s),
                    "29 9 * * *", "2024-05-16T09:29:00+02:00"},
        NextRunCase{"next Monday", berlin_at(WED, 12h), "0 9 * * 1",
                    "2024-05-20T09:00:00+02:00"},
        NextRunCase{"30 February", berlin_at(WED, 12h), "0 0 30 2 *", nullptr},
        NextRunCase{"29 February too far", berlin_at(local_days{2025_y / 3 / 1}, 0h),
                    "0 0 29 2 *", nullptr},
        NextRunCase{"31st skips short months", berlin_at(local_days{2024_y / 4 / 5}, 8h),
                    "0 0 31 * *", "2024-05-31T00:00:00+02:00"},
        NextRunCase{"clocks go forward", berlin_at(local_days{2024_y / 3 / 30}, 20h),
                    "30 2 * * *", "2024-04-01T02:30:00+02:00"},
        NextRunCase{"clocks go back", berlin_at(local_days{2024_y / 10 / 26}, 20h),
                    "30 2 * * *", "2024-10-27T02:30:00+02:00"},
        NextRunCase{"Friday the 13th", berlin_at(WED, 12h), "0 12 13 * 5",
                    "2024-09-13T12:00:00+02:00"},
        // Around the table.
        NextRunCase{"Friday the 13th too far", berlin_at(local_days{2018_y / 7 / 14}, 0h),
                    "0 12 13 * 5", nullptr},
        NextRunCase{"29 February within reach", berlin_at(local_days{2024_y / 1 / 10}, 0h),
                    "0 0 29 2 *", "2024-02-29T00:00:00+01:00"},
        // 366 days after 2023-02-28 00:00 is 2024-02-29 00:00, the last candidate.
        NextRunCase{"last minute of the window", berlin_at(local_days{2023_y / 2 / 28}, 0h),
                    "0 0 29 2 *", "2024-02-29T00:00:00+01:00"},
        NextRunCase{"just past the window", berlin_at(local_days{2023_y / 2 / 28}, 0h),
                    "1 0 29 2 *", nullptr},
        NextRunCase{"skipped hour", berlin_at(local_days{2024_y / 3 / 31}, 1h + 59min + 30s),
                    "* * * * *", "2024-03-31T03:00:00+02:00"},
        NextRunCase{"winter offset", berlin_at(local_days{2024_y / 12 / 31}, 23h + 59min),
                    "* * * * *", "2025-01-01T00:00:00+01:00"},
        NextRunCase{"Sunday is 0", berlin_at(WED, 12h), "0 0 * * 0", "2024-05-19T00:00:00+02:00"},
        NextRunCase{"weekday 7 matches nothing", berlin_at(WED, 12h), "0 0 * * 7", nullptr},
        NextRunCase{"four fields", berlin_at(WED, 12h), "* * * *", nullptr},
        NextRunCase{"invalid field never matches", berlin_at(WED, 12h), "x * * * *", nullptr}));

TEST(NextRunFromCronRepeatedHour, TakesTheLaterInstantOnceTheEarlierHasPassed) {
  // At 03:00 summer time the clocks return to 02:00 on this day, so 02:20 names two instants an
  // hour apart.
  const date::local_time<minutes> wall{local_days{2024_y / 10 / 27}.time_since_epoch() + 2h + 20min};
  const time::SysTime first_pass = berlin()->to_sys(wall, date::choose::earliest);
  const time::SysTime second_pass = berlin()->to_sys(wall, date::choose::latest);

  EXPECT_EQ(next_run_from_cron("45 2 * * *", first_pass, berlin()),
            "2024-10-27T02:45:00+02:00");
  // 02:45 +02:00 lies before now: a daily schedule must not become due again at once.
  EXPECT_EQ(next_run_from_cron("45 2 * * *", second_pass, berlin()),
            "2024-10-27T02:45:00+01:00");
  // Taking the earlier 02:21 would yield an instant 59 minutes before now.
  EXPECT_EQ(next_run_from_cron("* * * * *", second_pass, berlin()),
            "2024-10-27T02:21:00+01:00");
  // By the second 02:20 both occurrences of 02:10 are over, so the run falls on the following day.
  EXPECT_EQ(next_run_from_cron("10 2 * * *", second_pass, berlin()),
            "2024-10-28T02:10:00+01:00");
}

// The overload without a zone follows TZ and the process clock.
class NextRunLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ is kept apart from an empty one. The text is copied because later setenv calls
    // may invalidate the pointer from getenv.
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a zone left behind would leak into tests
    // that run later.
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  std::optional<std::string> saved_;
};

TEST_F(NextRunLocal, UsesTheLocalZoneAndTheInjectedClock) {
  // The instant stays fixed while TZ changes, so the different answers below come from the zone
  // alone. They also show that the zone is looked up again after TZ changes.
  test::FixedClock clock(berlin_at(local_days{2024_y / 3 / 30}, 20h));
  ::setenv("TZ", "Europe/Berlin", 1);
  EXPECT_EQ(next_run_from_cron("30 2 * * *"), "2024-04-01T02:30:00+02:00");
  ::setenv("TZ", "UTC", 1);
  // 20:00 in Berlin is 19:00 UTC.
  EXPECT_EQ(next_run_from_cron("30 2 * * *"), "2024-03-31T02:30:00+00:00");
  // 19:00 UTC is the current minute itself, which does not count, so the result is a day later.
  EXPECT_EQ(next_run_from_cron("0 19 * * *"), "2024-03-31T19:00:00+00:00");
}

}  // namespace
}  // namespace kiru::schedules
