/*
 * Supplies the current time, finds the local zone, and converts instants to and from text,
 * seconds, milliseconds and day numbers. now asks a replaceable clock, which set_clock installs
 * behind a mutex and an atomic flag. Local output takes its zone from local_zone, which caches it
 * until TZ changes, adds the zone's offset to the instant and prints the sum as wall-clock time.
 * The append helpers build the date and time text, and the parsers read fixed positions and give
 * nullopt for input that does not fit.
 */
#include "common/time.h"
#include "common/time_testing.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "common/text.h"

namespace kiru::time {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

namespace {

// ---- clock ----

using Clock = std::function<SysTime()>;

std::mutex clock_mutex;
std::shared_ptr<const Clock> clock_fn;  // guarded by clock_mutex
// Lets now skip the mutex while no replacement clock is set.
std::atomic<bool> clock_replaced{false};

// The cast is needed because the tick of system_clock differs between platforms.
SysTime system_now() {
  return std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
}

// ---- zone ----

const date::time_zone* find_zone(std::string_view name) {
  // locate_zone throws for an unknown name; callers here want a null pointer so that they can fall
  // back.
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Looked up once. Null when the zone database has neither name, which offset_at then treats as an
// offset of 0.
const date::time_zone* utc_zone() {
  static const date::time_zone* const utc = [] {
    const date::time_zone* z = find_zone("Etc/UTC");
    return z ? z : find_zone("UTC");
  }();
  return utc;
}

// A null `tz` means the variable is unset, which selects the system's zone; an empty string is a
// different case and means UTC.
const date::time_zone* resolve_zone(const char* tz) {
  if (tz == nullptr) {
    try {
      if (const date::time_zone* z = date::current_zone()) return z;
    } catch (const std::exception&) {
    }
    return utc_zone();
  }
  std::string_view name(tz);
  // POSIX allows a leading colon in TZ, so ":Europe/Paris" names the same zone as "Europe/Paris".
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  // An absolute path into the zone folder names the zone after that folder.
  constexpr std::string_view zoneinfo = "/usr/share/zoneinfo/";
  if (name.starts_with(zoneinfo)) name.remove_prefix(zoneinfo.size());
  // Empty or unknown TZ means UTC, as the C library reads it.
  if (name.empty()) return utc_zone();
  if (const date::time_zone* z = find_zone(name)) return z;
  return utc_zone();
}

int64_t offset_at(const date::time_zone* zone, SysTime t) {
  if (zone == nullptr) return 0;
  // Rounds down to whole seconds, so an instant before 1970 with a fraction is looked up in the
  // second that contains it.
  return zone->get_info(floor<seconds>(t)).offset.count();
}

// ---- writing ----

void append_2(std::string& out, unsigned v) {
  // Writes the last two digits only, so values must be below 100.
  out.push_back(static_cast<char>('0' + v / 10 % 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

void append_year(std::string& out, int y) {
  // Year 12345 comes out as "+12345" and year -1 as "-0001".
  if (y >= 0 && y <= 9999) {
    append_2(out, static_cast<unsigned>(y / 100));
    append_2(out, static_cast<unsigned>(y % 100));
  } else {
    // Outside four digits the sign is written, as ISO 8601 asks.
    out += fmt::format("{:+05}", y);
  }
}

void append_ymd(std::string& out, date::year_month_day d) {
  append_year(out, static_cast<int>(d.year()));
  out.push_back('-');
  append_2(out, static_cast<unsigned>(d.month()));
  out.push_back('-');
  append_2(out, static_cast<unsigned>(d.day()));
}

// "YYYY-MM-DD" + sep + "HH:MM:SS" of a local (or UTC) wall-clock time.
void append_datetime(std::string& out, date::local_time<nanoseconds> wall, char sep) {
  // Rounding down keeps the time of day from going negative before 1970: one second before the
  // epoch is 23:59:59 of 1969-12-31.
  const auto day = floor<days>(wall);
  append_ymd(out, date::year_month_day{day});
  out.push_back(sep);
  const date::hh_mm_ss<seconds> hms{floor<seconds>(wall - day)};
  append_2(out, static_cast<unsigned>(hms.hours().count()));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(hms.minutes().count()));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(hms.seconds().count()));
}

void append_fraction(std::string& out, int64_t nanos, Fraction f) {
  int digits = 0;
  switch (f) {
    case Fraction::Secs: digits = 0; break;
    case Fraction::Millis: digits = 3; break;
    case Fraction::Micros: digits = 6; break;
    case Fraction::Nanos: digits = 9; break;
    case Fraction::Auto:
      // Auto takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 1'500'000 ns is not a
      // whole number of milliseconds, so it gives ".001500".
      if (nanos == 0) digits = 0;
      else if (nanos % 1'000'000 == 0) digits = 3;
      else if (nanos % 1'000 == 0) digits = 6;
      else digits = 9;
      break;
  }
  if (digits == 0) return;
  int64_t value = nanos;
  for (int i = digits; i < 9; ++i) value /= 10;  // truncate, never round up
  // Zero padding keeps the place value: 5'000'000 ns in milliseconds is 5, written ".005".
  out += fmt::format(".{:0{}}", value, digits);
}

void append_offset(std::string& out, int64_t offset_secs, bool use_z) {
  if (offset_secs == 0 && use_z) {
    out.push_back('Z');
    return;
  }
  out.push_back(offset_secs < 0 ? '-' : '+');
  int64_t abs_secs = offset_secs < 0 ? -offset_secs : offset_secs;
  // Zones can have offsets with odd seconds, which HH:MM cannot show: 1172 s gives (1172 + 30) /
  // 60 = 20, so "+00:20". The sign is already written, so both directions round alike.
  const int64_t mins = (abs_secs + 30) / 60;  // to the nearest minute
  append_2(out, static_cast<unsigned>(mins / 60));
  out.push_back(':');
  append_2(out, static_cast<unsigned>(mins % 60));
}

std::string rfc3339(SysTime t, int64_t offset_secs, Fraction f, bool use_z) {
  // Adding the offset to the epoch count gives the reading of a wall clock in that zone.
  const date::local_time<nanoseconds> wall{t.time_since_epoch() + seconds{offset_secs}};
  std::string out;
  out.reserve(36);
  append_datetime(out, wall, 'T');
  const auto secs = floor<seconds>(t);
  // Measured from the second rounded down, so it is not negative: 1 ns before the epoch has a
  // fraction of 999'999'999. The offset is in whole seconds and leaves it unchanged.
  append_fraction(out, (t - secs).count(), f);
  append_offset(out, offset_secs, use_z);
  return out;
}

// ---- reading ----


// Reads exactly `n` digits at s[pos].
bool read_digits(std::string_view s, size_t pos, size_t n, int& value) {
  // `value` is meaningful only when the result is true. Callers read at most four digits, so the
  // int cannot overflow.
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (!text::is_ascii_digit(s[i])) return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<date::year_month_day> read_ymd(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  int y, m, d;
  if (!read_digits(s, 0, 4, y) || !read_digits(s, 5, 2, m) || !read_digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                 date::day{static_cast<unsigned>(d)}};
  // Catches what the digit checks let through, such as month 13 or 30 February.
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

}  // namespace

SysTime now() {
  if (!clock_replaced.load(std::memory_order_acquire)) return system_now();
  std::shared_ptr<const Clock> fn;
  {
    std::lock_guard lock(clock_mutex);
    // Copies the pointer, so the clock runs outside the lock and stays alive if another thread
    // replaces it meanwhile.
    fn = clock_fn;
  }
  // Null when the clock was removed between the flag check and the lock.
  return fn ? (*fn)() : system_now();
}

void set_clock(std::function<SysTime()> clock) {
  // An empty function restores the system clock. The clock and the flag change under the same
  // lock, so concurrent calls cannot leave them disagreeing.
  std::lock_guard lock(clock_mutex);
  if (clock) {
    clock_fn = std::make_shared<const Clock>(std::move(clock));
    clock_replaced.store(true, std::memory_order_release);
  } else {
    clock_fn.reset();
    clock_replaced.store(false, std::memory_order_release);
  }
}

void set_fixed_now(SysTime t) {
  set_clock([t] { return t; });
}

// Rounds down, not towards zero: 1 ns before the epoch is second -1.
int64_t unix_seconds(SysTime t) { return floor<seconds>(t).time_since_epoch().count(); }

int64_t unix_millis(SysTime t) { return floor<milliseconds>(t).time_since_epoch().count(); }

SysTime from_unix_seconds(int64_t secs) {
  // The largest count of seconds that still fits in 64 bits as nanoseconds, 9'223'372'036. Values
  // beyond it are clamped to the ends of the range, since the multiplication would overflow.
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1'000'000'000;
  if (secs > limit) return SysTime::max();
  if (secs < -limit) return SysTime::min();
  return SysTime{seconds{secs}};
}

SysTime from_unix_millis(int64_t millis) {
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1'000'000;
  if (millis > limit) return SysTime::max();
  if (millis < -limit) return SysTime::min();
  return SysTime{milliseconds{millis}};
}

const date::time_zone* local_zone() {
  static std::mutex mutex;
  // Needed beside had_tz, whose initial false would otherwise match an unset TZ before a zone was
  // ever looked up.
  static bool resolved = false;
  static bool had_tz = false;
  static std::string last_tz;
  static const date::time_zone* zone = nullptr;

  // Read on each call, so a changed TZ takes effect at the next one. While TZ stays unset, the
  // zone found first is kept even if the system's setting changes.
  const char* tz = std::getenv("TZ");
  std::lock_guard lock(mutex);
  const bool has_tz = tz != nullptr;
  if (resolved && has_tz == had_tz && (!has_tz || last_tz == tz)) return zone;
  zone = resolve_zone(tz);
  resolved = true;
  had_tz = has_tz;
  // Stored as a copy, because the text getenv points to may change with the environment.
  last_tz = has_tz ? tz : "";
  return zone;
}

int64_t local_offset_seconds(SysTime t) { return offset_at(local_zone(), t); }

date::year_month_day local_date(SysTime t) {
  // The date is taken after the shift: 23:30 UTC at +02:00 already belongs to the next day.
  const date::local_time<nanoseconds> wall{t.time_since_epoch() +
                                           seconds{local_offset_seconds(t)}};
  return date::year_month_day{floor<days>(wall)};
}

date::year_month_day today() { return local_date(now()); }

std::string format_ymd(date::year_month_day d) {
  std::string out;
  out.reserve(10);
  append_ymd(out, d);
  return out;
}

std::string today_ymd() { return format_ymd(today()); }

namespace {
std::string local_datetime_sep(SysTime t, char sep) {
  const date::local_time<nanoseconds> wall{t.time_since_epoch() +
                                           seconds{local_offset_seconds(t)}};
  std::string out;
  out.reserve(19);
  append_datetime(out, wall, sep);
  return out;
}
}  // namespace

std::string local_datetime(SysTime t) { return local_datetime_sep(t, ' '); }

std::string local_datetime_t(SysTime t) { return local_datetime_sep(t, 'T'); }

std::optional<date::year_month_day> parse_ymd(std::string_view s) { return read_ymd(s); }

// Days since 1970-01-01, which is day 0; earlier dates are negative. civil_from_days is the
// inverse.
int64_t days_from_civil(date::year_month_day d) {
  return date::sys_days{d}.time_since_epoch().count();
}

date::year_month_day civil_from_days(int64_t n) {
  return date::year_month_day{date::sys_days{days{n}}};
}

std::string rfc3339_utc(SysTime t, Fraction f, bool use_z) { return rfc3339(t, 0, f, use_z); }

std::string rfc3339_local(SysTime t, Fraction f) {
  return rfc3339(t, local_offset_seconds(t), f, false);
}

// The shortest accepted form, ending in "Z" without a fraction, has 20 characters, so the fixed
// positions up to 18 can be read without further length checks.
std::optional<SysTime> parse_rfc3339(std::string_view s) {
  // YYYY-MM-DD, "T" (or "t" or a space), HH:MM:SS, optional "." and digits, then
  // "Z" or ±HH:MM.
  if (s.size() < 20) return std::nullopt;
  const auto ymd = read_ymd(s.substr(0, 10));
  if (!ymd) return std::nullopt;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
  int hh, mm, ss;
  if (!read_digits(s, 11, 2, hh) || s[13] != ':' || !read_digits(s, 14, 2, mm) ||
      s[16] != ':' || !read_digits(s, 17, 2, ss)) {
    return std::nullopt;
  }
  // A leap second (60) reads as the first instant of the next minute.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    const size_t start = pos;
    int kept = 0;
    while (pos < s.size() && text::is_ascii_digit(s[pos])) {
      if (kept < 9) {  // digits past the nanosecond are dropped
        nanos = nanos * 10 + (s[pos] - '0');
        ++kept;
      }
      ++pos;
    }
    // A dot needs at least one digit after it.
    if (pos == start) return std::nullopt;
    // Scales to nanoseconds: ".5" keeps one digit and is multiplied by ten eight times, giving
    // 500'000'000.
    for (; kept < 9; ++kept) nanos *= 10;
  }
  if (pos >= s.size()) return std::nullopt;
  int64_t offset_secs = 0;
  if (s[pos] == 'Z' || s[pos] == 'z') {
    ++pos;
  } else if (s[pos] == '+' || s[pos] == '-') {
    const bool negative = s[pos] == '-';
    int oh, om;
    // read_digits checks its own bounds; the explicit length test protects the read of the colon.
    if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !read_digits(s, pos + 4, 2, om)) {
      return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset_secs = (oh * 60 + om) * 60;
    if (negative) offset_secs = -offset_secs;
    pos += 6;
  } else {
    return std::nullopt;
  }
  // Text after the zone makes the whole input invalid.
  if (pos != s.size()) return std::nullopt;

  // Seconds since the epoch first, so that out-of-range years do not overflow.
  const int64_t day_secs = days_from_civil(*ymd) * 86'400;
  // The text gives local time, which is UTC plus the offset, so the offset is subtracted:
  // 02:00:00+02:00 is midnight UTC.
  const int64_t secs = day_secs + hh * 3600 + mm * 60 + ss - offset_secs;
  // One second less than the full range leaves room for adding the nanoseconds.
  constexpr int64_t limit = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (secs > limit || secs < -limit) return std::nullopt;
  return SysTime{seconds{secs} + nanoseconds{nanos}};
}

std::string format_duration(std::chrono::nanoseconds d) {
  const int64_t count = d.count();
  std::string out;
  uint64_t total = static_cast<uint64_t>(count);
  if (count < 0) {
    out.push_back('-');
    // Negating in unsigned arithmetic gives the right magnitude even for the smallest int64_t,
    // whose signed negation would overflow.
    total = 0 - total;
  }
  // The largest unit in which the value is at least 1, with every fraction digit
  // down to the nanosecond and no trailing zeros.
  uint64_t unit;
  const char* suffix;
  if (total >= 1'000'000'000) {
    unit = 1'000'000'000;
    suffix = "s";
  } else if (total >= 1'000'000) {
    unit = 1'000'000;
    suffix = "ms";
  } else if (total >= 1'000) {
    unit = 1'000;
    suffix = "\u00B5s";
  } else {
    unit = 1;
    suffix = "ns";
  }
  out += std::to_string(total / unit);
  uint64_t frac = total % unit;
  if (frac != 0) {
    std::string digits;
    // Takes digits from the highest place down, so zeros after the point are kept: 1'050'000 ns
    // leaves 50'000 of a millisecond, which gives "050000" and, once trimmed, "1.05ms".
    for (uint64_t div = unit / 10; div > 0; div /= 10) {
      digits.push_back(static_cast<char>('0' + frac / div));
      frac %= div;
    }
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out.push_back('.');
    out += digits;
  }
  out += suffix;
  return out;
}

}  // namespace kiru::time
