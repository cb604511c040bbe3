/*
 * Turns a transaction list into a small statistical model of daily spending. Records in either
 * form are first reduced to borrowed facts, then filtered to dated amounts, then added up into one
 * total per calendar day. Outlier days are capped before anything is measured, so the rate,
 * spread, trend and factors all come from the same damped series. The rate has to be settled
 * first, since the spread is taken around it and the factors are divided by it. Nothing is kept
 * between calls.
 */
#include "planning/simulator/forecast_baseline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "analytics/flow.h"
#include "analytics/tx_members.h"
#include "common/text.h"
#include "common/time.h"

namespace kiru::planning {

namespace {

using namespace std::string_view_literals;

constexpr std::array BASELINE_EXCLUDED_CATEGORIES = {
    "Income"sv, "Transfers & Fees"sv, "Investments"sv, "Loan & Debt"sv, "Tax"sv,
};
constexpr int HISTORY_DAYS = 180;
constexpr int RECENT_DAYS = 30;
constexpr int PRIOR_DAYS = 60;
// Counts calendar days of the series that fall in a window, including days without spending, not
// transactions.
constexpr size_t MIN_WINDOW_DAYS = 14;
constexpr int MIN_MONTHS_FOR_FACTORS = 3;
constexpr double FENCE_SPREAD = 2.5;

struct SpendingItem {
  int64_t day = 0;  // days since 1970-01-01
  double amount = 0.0;
};

// The tests are independent; the date goes first because most of a long history
// lies before the window.
std::optional<SpendingItem> baseline_item(const ForecastFacts& tx, int64_t history_start) {
  // There is no upper limit on the day: an item dated after today passes and later counts in the
  // recent window.
  const auto date = time::parse_ymd(tx.date.value_or(std::string_view()));
  if (!date) return std::nullopt;
  const int64_t day = time::days_from_civil(*date);
  if (day < history_start) return std::nullopt;
  if (tx.status == "pending") return std::nullopt;
  if (text::is_one_of(tx.category, BASELINE_EXCLUDED_CATEGORIES)) return std::nullopt;
  const auto amount = analytics::is_spending_outflow(tx.flow);
  if (!amount) return std::nullopt;
  return SpendingItem{day, *amount};
}

// Days above p75 + 2.5 (p75 - p25) of the sorted totals take the median; a fence
// of 0 or less leaves every day as it is.
void cap_outlier_days(std::vector<double>& totals) {
  // Ranks are read from a sorted copy because the position in `totals` is the calendar day. The
  // list must not be empty. Example: 0, 0, 10, 20, 20, 30, 40, 500 gives p25 = 10, median = 20,
  // p75 = 40 and a fence of 40 + 2.5 * 30 = 115, so the 500 becomes 20.
  std::vector<double> sorted = totals;
  std::sort(sorted.begin(), sorted.end());
  const size_t n = sorted.size();
  const double p25 = sorted[n / 4];
  const double median = sorted[n / 2];
  const double p75 = sorted[3 * n / 4];
  const double fence = p75 + FENCE_SPREAD * (p75 - p25);
  // When both quartiles are 0, as with rare spending, the fence is 0 and the median is 0 too;
  // going on would wipe out every day that has spending. The negated test also stops on NaN.
  if (!(fence > 0.0)) return;
  for (double& t : totals) {
    if (t > fence) t = median;
  }
}

// With a count of 0 the mean is only a placeholder, so callers test the count before using it.
struct WindowMean {
  size_t count = 0;
  double mean = 0.0;
};

// Mean of the series days in [from, to).
WindowMean window_mean(const std::vector<double>& totals, int64_t first, int64_t from, int64_t to) {
  WindowMean w;
  double sum = 0.0;
  for (size_t i = 0; i < totals.size(); ++i) {
    const int64_t day = first + static_cast<int64_t>(i);
    if (day < from || day >= to) continue;
    sum += totals[i];
    ++w.count;
  }
  if (w.count > 0) w.mean = sum / static_cast<double>(w.count);
  return w;
}

}  // namespace

std::vector<ForecastFacts> forecast_facts(json::RecordList transactions) {
  std::vector<ForecastFacts> out;
  out.reserve(transactions.size());
  for (const auto& tx : transactions) {
    // A missing date stays distinct from an empty one, because history_span_days skips
    // transactions without a date; the other texts need no such distinction.
    const json::Value* date = json::find(tx, "date");
    out.push_back(ForecastFacts{
        .date = date != nullptr && date->is_string() ? std::optional<std::string_view>(date->get_ref<const std::string&>())
                                                     : std::nullopt,
        .status = analytics::tx_text(tx, "status"),
        .category = analytics::tx_text(tx, "category"),
        .flow = {.amount = analytics::tx_amount(tx),
                 .account_type = analytics::tx_text(tx, "account_type"),
                 .tx_type = analytics::tx_text(tx, "tx_type"),
                 .description = analytics::tx_text(tx, "description")}});
  }
  return out;
}

std::vector<ForecastFacts> forecast_facts(std::span<const analytics::RecordFields> transactions) {
  std::vector<ForecastFacts> out;
  out.reserve(transactions.size());
  for (const analytics::RecordFields& f : transactions) {
    out.push_back(ForecastFacts{.date = f.date, .status = f.status, .category = f.category, .flow = f.flow()});
  }
  return out;
}

SpendingBaseline compute_spending_baseline(json::RecordList transactions) {
  // The temporary facts live until the call returns, and the baseline holds no views into them.
  return compute_spending_baseline(forecast_facts(transactions));
}

SpendingBaseline compute_spending_baseline(std::span<const ForecastFacts> transactions) {
  // Read once, so that every window is measured from the same day even if midnight passes during
  // the call.
  const int64_t today = time::days_from_civil(time::today());
  const int64_t history_start = today - HISTORY_DAYS;
  const int64_t recent_start = today - RECENT_DAYS;
  const int64_t prior_start = today - PRIOR_DAYS;

  std::vector<SpendingItem> items;
  for (const auto& tx : transactions) {
    if (auto item = baseline_item(tx, history_start)) items.push_back(*item);
  }
  SpendingBaseline out;
  if (items.empty()) return out;

  int64_t first = items.front().day;
  int64_t last = first;
  for (const auto& item : items) {
    first = std::min(first, item.day);
    last = std::max(last, item.day);
  }
  // At least 1, so spending on a single day does not divide by zero below.
  const double span_days = static_cast<double>(std::max<int64_t>(1, last - first));

  // One total per calendar day from the first to the last spending day.
  std::vector<double> totals(static_cast<size_t>(last - first + 1), 0.0);
  // Subtracting `first` keeps each index in range. Items on days 100, 100 and 103 give four
  // totals, with the two quiet days between left at 0 so that they lower the averages.
  for (const auto& item : items) totals[static_cast<size_t>(item.day - first)] += item.amount;
  cap_outlier_days(totals);

  double sum = 0.0;
  for (double t : totals) sum += t;
  const double long_run = sum / span_days;

  const WindowMean recent = window_mean(totals, first, recent_start, INT64_MAX);
  out.daily_rate = long_run;
  // Recent spending dominates once it covers enough days: a long-run 40 and a recent mean of 50
  // give 12 + 35 = 47. With a shorter recent window the long-run rate stands alone.
  if (recent.count >= MIN_WINDOW_DAYS) out.daily_rate = 0.3 * long_run + 0.7 * recent.mean;

  double squares = 0.0;
  for (double t : totals) squares += (t - out.daily_rate) * (t - out.daily_rate);
  out.daily_std_dev = std::sqrt(squares / span_days);

  const WindowMean prior = window_mean(totals, first, prior_start, recent_start);
  if (recent.count >= MIN_WINDOW_DAYS && prior.count >= MIN_WINDOW_DAYS) {
    // The windows start 30 days apart, so means of 60 and 45 give a trend of 15 / 30 = 0.5 per
    // day. If either window is too short the trend stays 0.
    out.daily_trend = (recent.mean - prior.mean) / 30.0;
  }

  std::array<double, 7> weekday_sum{};
  std::array<size_t, 7> weekday_count{};
  std::array<double, 12> month_sum{};
  std::array<size_t, 12> month_count{};
  for (size_t i = 0; i < totals.size(); ++i) {
    const date::sys_days day{date::days{first + static_cast<int64_t>(i)}};
    // ISO numbering runs from Monday = 1 to Sunday = 7; less one, it matches the Monday-first
    // factors.
    const unsigned w = date::weekday{day}.iso_encoding() - 1;
    const unsigned m = static_cast<unsigned>(date::year_month_day{day}.month()) - 1;
    weekday_sum[w] += totals[i];
    ++weekday_count[w];
    month_sum[m] += totals[i];
    ++month_count[m];
  }
  // Without a positive rate there is nothing to divide by: the factors stay at 1.0, while the
  // spread and trend already set are kept.
  if (!(out.daily_rate > 0.0)) return out;
  for (size_t w = 0; w < 7; ++w) {
    if (weekday_count[w] > 0) {
      // A weekday averaging 60 against a rate of 40 gets 1.5; a weekday the series never reaches
      // keeps 1.0.
      out.weekday_factors[w] = weekday_sum[w] / static_cast<double>(weekday_count[w]) / out.daily_rate;
    }
  }
  const auto months_seen = std::count_if(month_count.begin(), month_count.end(), [](size_t c) { return c > 0; });
  // With fewer calendar months, a month's average would mostly repeat the overall rate, so all
  // month factors stay neutral.
  if (months_seen >= MIN_MONTHS_FOR_FACTORS) {
    for (size_t m = 0; m < 12; ++m) {
      if (month_count[m] > 0) out.month_factors[m] = month_sum[m] / static_cast<double>(month_count[m]) / out.daily_rate;
    }
  }
  return out;
}

}  // namespace kiru::planning
