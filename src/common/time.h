// Clock, local dates and time texts. The clock is injectable so tests fix "now";
// the local zone follows TZ (else the system zone, else UTC). Thread-safe.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <date/tz.h>

namespace kiru::time {

using SysTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// Current time from the process clock.
SysTime now();
// Replaces the process clock (tests); an empty function restores the system clock.
void set_clock(std::function<SysTime()> clock);
int64_t unix_seconds(SysTime t);
int64_t unix_millis(SysTime t);
SysTime from_unix_seconds(int64_t secs);
SysTime from_unix_millis(int64_t millis);

// The local zone: TZ when set (a leading ":" ignored; empty or unknown names read as
// UTC, as the C library does), else the system zone, else UTC. Looked up again
// whenever TZ changes, so tests may set it. nullptr only when no zone database is
// installed; the functions below then use UTC.
const date::time_zone* local_zone();
// Offset of local time from UTC at `t`, in seconds.
int64_t local_offset_seconds(SysTime t);

// Calendar date of `t` in the local zone, and today's.
date::year_month_day local_date(SysTime t);
date::year_month_day today();
// "YYYY-MM-DD".
std::string format_ymd(date::year_month_day d);
std::string today_ymd();
// "%Y-%m-%d %H:%M:%S" in the local zone.
std::string local_datetime(SysTime t);
// "%Y-%m-%dT%H:%M:%S" in the local zone (no fraction, no offset).
std::string local_datetime_t(SysTime t);
// Strict "%Y-%m-%d": exactly 4-2-2 digits, whole text, a real calendar day.
std::optional<date::year_month_day> parse_ymd(std::string_view s);
// Days since 1970-01-01 and back.
int64_t days_from_civil(date::year_month_day d);
date::year_month_day civil_from_days(int64_t days);

enum class Fraction {
  Auto,    // 0, 3, 6 or 9 digits, the fewest that show the value exactly
  Secs,    // none
  Millis,  // 3
  Micros,  // 6
  Nanos,   // 9
};
// RFC 3339 in UTC: "2026-01-02T03:04:05.500+00:00" ("Z" in place of "+00:00" if use_z).
// Fraction digits are truncated, never rounded up.
std::string rfc3339_utc(SysTime t, Fraction f = Fraction::Auto, bool use_z = false);
// RFC 3339 in the local zone with its offset: "2026-01-02T04:04:05+01:00".
std::string rfc3339_local(SysTime t, Fraction f = Fraction::Auto);
// Reads RFC 3339 text with "Z" or a ±HH:MM offset and an optional fraction
// ("T", "t" or a space between date and time; digits past the nanosecond dropped;
// a leap second :60 reads as the next minute). nullopt when malformed or outside
// what SysTime holds (about 1677 to 2262).
std::optional<SysTime> parse_rfc3339(std::string_view s);

// Duration in the notation "0ns", "999ns", "1.5µs", "12ms", "2.000000001s": the
// largest of s, ms, µs (U+00B5) and ns in which it is at least 1, every fraction
// digit down to the nanosecond, no trailing zeros. Negative durations get a "-".
std::string format_duration(std::chrono::nanoseconds d);

}  // namespace kiru::time
