// Five-field cron expressions: validation with the user-facing messages, the test
// of one value against one field, and the search for the next matching local
// minute. Pure functions (the next-run search reads the clock and zone only when
// not given them); safe to call from any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "common/result.h"
#include "common/time.h"

namespace kiru::schedules {

// Ok when `expr` has exactly five valid fields, else the first problem, e.g.
// "Invalid minute field '60': value 60 out of bounds 0-59".
Status validate_cron(std::string_view expr);

// Ok when `field` is valid within [min, max], else the reason, e.g. "step cannot be zero".
Status validate_cron_field(std::string_view field, uint32_t min, uint32_t max);

// True when `value` satisfies `field`. Applies no bounds: a field that validation
// would refuse simply matches less (or nothing).
bool cron_field_matches(std::string_view field, uint32_t value);

// Time text of the first matching local minute after the current one, searched over
// the next 366 days of wall-clock minutes; nothing when the expression does not have
// five fields or no minute in the window matches. Uses the process clock and the
// local zone.
std::optional<std::string> next_run_from_cron(std::string_view expr);

// Same search from `now` in `zone` (tests, and callers that hold both already).
std::optional<std::string> next_run_from_cron(std::string_view expr, time::SysTime now,
                                              const date::time_zone* zone);

}  // namespace kiru::schedules
