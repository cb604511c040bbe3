/*
 * Formats local dates as zero-padded month keys, so that for four-digit years text order is also
 * date order.
 */
#include "analytics/month_keys.h"

#include <fmt/format.h>

namespace kiru::analytics {

std::string month_key_of(date::year_month ym) {
  return fmt::format("{}-{:02}", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
}

std::string month_key_of(date::year_month_day day) { return month_key_of(day.year() / day.month()); }

std::string previous_month_key_of(date::year_month_day day) {
  // Month arithmetic on a year_month carries into the year: 2024-01 less one month is 2023-12.
  return month_key_of(day.year() / day.month() - date::months{1});
}

std::string current_month_key() { return month_key_of(time::today()); }

std::string previous_month_key() { return previous_month_key_of(time::today()); }

}  // namespace kiru::analytics
