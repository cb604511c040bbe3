// "YYYY-MM" month keys of local dates, shared by the question answers and the
// insights digest. The no-argument forms read the process clock once per call;
// a caller that needs several keys of one moment takes the date once and passes
// it. Safe from any thread.
#pragma once
#include <string>

#include "common/time.h"

namespace kiru::analytics {

// "YYYY-MM" of `ym`.
std::string month_key_of(date::year_month ym);
// The key of `day`'s month and of the calendar month before it (January gives
// December of the year before).
std::string month_key_of(date::year_month_day day);
std::string previous_month_key_of(date::year_month_day day);

// The same for today's local date.
std::string current_month_key();
std::string previous_month_key();

}  // namespace kiru::analytics
