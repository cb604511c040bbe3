// The day-level helpers of the forecast: cadence tests, signals of a day, the
// charges around a pressure point and its advice, the history's dates.
#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/time.h"
#include "planning/simulator/forecast.h"

namespace kiru::planning {

namespace {

constexpr int64_t CONVERGING_DAYS = 3;
constexpr size_t NAMED_EVENTS = 3;

// The anchor's day of month, or the last day of a month too short for it.
bool same_day_of_month(date::year_month_day anchor, date::year_month_day day) {
  if (day.day() == anchor.day()) return true;
  return is_last_day_of_month(day) && static_cast<unsigned>(anchor.day()) > last_day_of_month(day);
}

// Twice a month, half a month apart: the anchor's day of month and the one 15
// days from it (the 15th and the last day for an anchor on a month's last day),
// a day beyond a month's end meaning that month's last day.
bool is_twice_monthly_day(date::year_month_day anchor, date::year_month_day day) {
  const unsigned a = static_cast<unsigned>(anchor.day());
  const bool at_end = static_cast<unsigned>(anchor.day()) ==
                      static_cast<unsigned>(date::year_month_day_last{anchor.year(), date::month_day_last{anchor.month()}}.day());
  const unsigned late = at_end ? 31 : (a > 15 ? a : a + 15);
  const unsigned early = at_end ? 15 : late - 15;
  const unsigned last = static_cast<unsigned>(date::year_month_day_last{day.year(), date::month_day_last{day.month()}}.day());
  const unsigned d = static_cast<unsigned>(day.day());
  return d == std::min(early, last) || d == std::min(late, last);
}

}  // namespace

unsigned last_day_of_month(date::year_month_day day) {
  return static_cast<unsigned>(date::year_month_day_last{day.year(), date::month_day_last{day.month()}}.day());
}

bool is_last_day_of_month(date::year_month_day day) { return static_cast<unsigned>(day.day()) == last_day_of_month(day); }

bool is_due_on(std::string_view anchor_text, std::string_view frequency, date::year_month_day day) {
  const auto anchor = time::parse_ymd(anchor_text);
  if (!anchor) return false;
  const int64_t n = time::days_from_civil(day) - time::days_from_civil(*anchor);
  if (n <= 0) return false;
  // Calendar months between the two, not days: a quarter after 31 January falls on
  // 30 April, which the day-of-month test then accepts as a short month's last day.
  const int64_t g = 12 * (static_cast<int64_t>(static_cast<int>(day.year())) - static_cast<int>(anchor->year())) +
                    (static_cast<int64_t>(static_cast<unsigned>(day.month())) - static_cast<unsigned>(anchor->month()));
  if (frequency == "weekly") return n % 7 == 0;
  if (frequency == "biweekly") return n % 14 == 0;
  if (frequency == "semimonthly") return is_twice_monthly_day(*anchor, day);
  if (frequency == "monthly") return same_day_of_month(*anchor, day);
  if (frequency == "quarterly") return g > 0 && g % 3 == 0 && same_day_of_month(*anchor, day);
  if (frequency == "semiannual") return g > 0 && g % 6 == 0 && same_day_of_month(*anchor, day);
  if (frequency == "annual") return day.month() == anchor->month() && day.day() == anchor->day();
  return false;
}

std::vector<ForecastSignal> signals_on_date(std::span<const ForecastSignal> signals, std::string_view date) {
  std::vector<ForecastSignal> out;
  for (const auto& s : signals) {
    if (s.date && *s.date == date) out.push_back(s);
  }
  return out;
}

std::vector<RecurringItem> collect_converging_events(std::span<const ForecastPoint> timeline, std::string_view date) {
  std::vector<RecurringItem> out;
  const auto centre = time::parse_ymd(date);
  if (!centre) return out;
  const int64_t centre_day = time::days_from_civil(*centre);
  for (const auto& point : timeline) {
    const auto day = time::parse_ymd(point.date);
    if (!day || std::llabs(time::days_from_civil(*day) - centre_day) > CONVERGING_DAYS) continue;
    for (const auto& item : point.recurring_events) {
      if (!item.is_income) out.push_back(item);
    }
  }
  return out;
}

std::string pressure_suggestion(std::span<const RecurringItem> events, std::string_view severity) {
  if (events.empty()) {
    if (severity == "critical") return "Your balance may go negative. Consider deferring non-essential spending.";
    if (severity == "danger") return "Your balance will be very low. Avoid large purchases around this date.";
    return "Your balance will be tight. Plan ahead to avoid overdraft.";
  }
  std::string names;
  double total = 0.0;
  for (size_t i = 0; i < events.size(); ++i) {
    if (i < NAMED_EVENTS) {
      if (i > 0) names += ", ";
      names += events[i].display_name;
    }
    total += events[i].amount;
  }
  std::string_view advice = "Keep an eye on spending around this date.";
  if (severity == "critical") advice = "This will push you into negative balance.";
  if (severity == "danger") advice = "Consider moving a payment date or building a buffer.";
  return fmt::format("{} converge here (${} total). {}", names, numbers::format_fixed(total, 0), advice);
}

std::vector<std::string_view> collect_transaction_dates(json::RecordList transactions) {
  std::vector<std::string_view> out;
  out.reserve(transactions.size());
  for (const auto& tx : transactions) {
    const json::Value* date = json::find(tx, "date");
    if (date != nullptr && date->is_string()) out.push_back(date->get_ref<const std::string&>());
  }
  return out;
}

uint32_t history_span_days(json::RecordList transactions) { return history_span_days(forecast_facts(transactions)); }

uint32_t history_span_days(std::span<const ForecastFacts> transactions) {
  std::vector<std::string_view> dates;
  dates.reserve(transactions.size());
  for (const auto& tx : transactions) {
    if (tx.date) dates.push_back(*tx.date);
  }
  if (dates.size() < 2) return 0;
  std::string_view earliest = dates.front();
  std::string_view latest = dates.front();
  for (auto d : dates) {
    if (d < earliest) earliest = d;
    if (d >= latest) latest = d;
  }
  const auto a = time::parse_ymd(earliest);
  const auto b = time::parse_ymd(latest);
  if (!a || !b) return 0;
  return numbers::saturating_u32(static_cast<double>(time::days_from_civil(*b) - time::days_from_civil(*a)));
}

}  // namespace kiru::planning
