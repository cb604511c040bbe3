/*
 * Turns a steady-clock start point into elapsed text, unaffected by system clock changes.
 */
#include "bank/perf_lines.h"

#include "common/time.h"

namespace kiru::bank {

std::string perf_elapsed(PerfClock::time_point start) {
  return time::format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(PerfClock::now() - start));
}

}  // namespace kiru::bank
