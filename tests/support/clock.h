// A fixed "now" for tests. While a FixedClock lives, time::now() answers its instant;
// when it ends the system clock is back, so a fixture holding one as a member undoes
// it without a TearDown. The clock is process-wide: one FixedClock at a time.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

#include <date/date.h>

#include "common/time.h"
#include "common/time_testing.h"

namespace kiru::test {

// `hour` o'clock UTC on the day `ymd` ("YYYY-MM-DD", which must be valid).
inline time::SysTime day_at(std::string_view ymd, std::chrono::hours hour = std::chrono::hours(12)) {
  return time::SysTime{date::sys_days(*time::parse_ymd(ymd)) + hour};
}
// The same for a day counted from 1970-01-01.
inline time::SysTime day_at(int64_t days, std::chrono::hours hour = std::chrono::hours(12)) {
  return time::SysTime{date::sys_days{date::days{days}} + hour};
}

class FixedClock {
 public:
  explicit FixedClock(time::SysTime at) { set(at); }
  // An RFC 3339 instant ("2026-03-15T12:00:00Z", which must be valid).
  explicit FixedClock(std::string_view rfc3339) { set(*time::parse_rfc3339(rfc3339)); }
  ~FixedClock() { time::set_clock({}); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  // Moves the clock to `at`.
  void set(time::SysTime at) { time::set_fixed_now(at); }
};

}  // namespace kiru::test
