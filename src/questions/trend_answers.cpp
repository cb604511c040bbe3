/*
 * Builds three Markdown spending comparisons from the cached transactions and keeps nothing
 * between calls. A transaction is matched to a month by the start of its date text, then split by
 * the sign of flow_value: negative amounts are spending and are summed as absolute values. The
 * sums collect in small local structs before they become table rows. The clock is read anew for
 * each answer, so the same list can give another table on another day.
 */
#include "questions/trend_answers.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analytics/month_keys.h"
#include "analytics/orderings.h"
#include "common/numbers.h"
#include "common/time.h"
#include "questions/answer_rows.h"
#include "questions/category_answers.h"
#include "questions/period_answers.h"

namespace kiru::questions {

namespace {

constexpr size_t COMPARED_CATEGORY_ROWS = 10;
// Thirty days: 30 × 86,400 s = 2,592,000 s. The trend steps back by this fixed length, not by
// calendar months.
constexpr std::chrono::seconds TREND_STEP{2'592'000};

// English names whatever the locale says.
constexpr std::array<std::string_view, 12> ENGLISH_MONTHS = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};

struct TrendMonth {
  std::string key;
  std::string label;
  double total = 0.0;
  size_t count = 0;
};

// One month's column in the comparison. `count` takes in income and spending alike, unlike the
// count in TrendMonth.
struct MonthFigures {
  double spending = 0.0;
  double income = 0.0;
  size_t count = 0;
};

struct ComparedCategory {
  std::string name;
  double this_month = 0.0;
  double last_month = 0.0;
};

// Spending of one side of the week. `dates` holds each date once, as a view, so the transactions
// must outlive the group.
struct WeekdayGroup {
  double total = 0.0;
  size_t count = 0;
  std::unordered_set<std::string_view> dates;

  // Divides by the distinct dates with spending, not by the calendar: 30 and 10 on one date and 20
  // on another give 60 / 2 = 30. Without any date the divisor is 1, which gives 0 rather than 0 /
  // 0.
  double per_day() const { return total / static_cast<double>(dates.empty() ? 1 : dates.size()); }
};

std::string change_cell(const Change& change, int decimals) {
  return fmt::format("{} {}%", change.arrow, numbers::format_fixed(change.percent, decimals));
}

// The closing sentence; when the lower average is zero there is no finite
// percentage, so the sentence names the group without one.
std::string weekday_sentence(double weekday, double weekend) {
  // Equal averages end here, both zero included, so the division below never meets 0 / 0.
  if (!(weekday > weekend) && !(weekend > weekday)) return "\nYour spending is similar on weekdays and weekends.";
  const bool weekends = weekend > weekday;
  const double higher = weekends ? weekend : weekday;
  const double lower = weekends ? weekday : weekend;
  // Measured against the lower average: 30 on weekends and 20 on weekdays give (30 - 20) / 20 *
  // 100 = 50, so "50% more" on weekends. A lower average of 0 gives infinity, which is caught
  // below.
  const double p = (higher - lower) / lower * 100;
  const std::string_view group = weekends ? "weekends" : "weekdays";
  if (!std::isfinite(p)) return fmt::format("\nYou spend **more** on {}.", group);
  return fmt::format("\nYou spend **{}% more** on {}.", numbers::format_fixed(p, 0), group);
}

}  // namespace

std::string spending_trend(std::span<const store::CachedTransaction> transactions) {
  const time::SysTime now = time::now();
  std::vector<TrendMonth> months;
  for (int step = 2; step >= 0; --step) {
    const date::year_month_day day = time::local_date(now - step * TREND_STEP);
    TrendMonth& month = months.emplace_back();
    month.key = analytics::month_key_of(day);
    month.label = fmt::format("{} {}", ENGLISH_MONTHS[static_cast<unsigned>(day.month()) - 1],
                              static_cast<int>(day.year()));
  }
  std::string out = "**Spending Trend** (Last 3 Months)\n\n";
  out += "| Month | Spending | Transactions | Daily Avg |\n";
  out += "|-------|---------|--------------|----------|\n";
  double previous = 0.0;
  for (TrendMonth& month : months) {
    for (const auto& tx : transactions) {
      if (!tx.date.view().starts_with(month.key)) continue;
      const double amount = flow_value(tx);
      // Income and zero amounts stay out of both the sum and the count.
      if (amount < 0) {
        month.total += std::fabs(amount);
        ++month.count;
      }
    }
    // Unlike change_arrow, growth from nothing is no change here.
    const Change change = previous > 0 ? change_arrow(month.total, previous) : Change{"\u2192", 0.0};
    // Set only after the change is computed; the first row therefore compares with 0 and shows no
    // change.
    previous = month.total;
    // The divisor is the month's full length even while the month is still running: 310 in a
    // 31-day month is 10 a day.
    const double average = month.total / month_length_of_key(month.key);
    out += fmt::format("| {} | {} {} | {} | {} |\n", month.label, dollars(month.total), change_cell(change, 0),
                       month.count, dollars(average));
  }
  return out;
}

std::string month_comparison(std::span<const store::CachedTransaction> transactions) {
  const date::year_month_day today = time::today();
  const std::string this_key = analytics::month_key_of(today);
  const std::string last_key = analytics::previous_month_key_of(today);
  MonthFigures this_month;
  MonthFigures last_month;
  std::vector<ComparedCategory> categories;
  // Maps a category to its position in `categories`; positions stay valid while the vector grows,
  // where pointers would not. The sort below reorders the vector, so no lookup may follow it.
  std::unordered_map<std::string_view, size_t> index;
  // Spending without a category yet counts in the months' spending and is named
  // below the categories.
  ComparedCategory uncategorized;
  for (const auto& tx : transactions) {
    const bool in_this = tx.date.view().starts_with(this_key);
    if (!in_this && !tx.date.view().starts_with(last_key)) continue;
    MonthFigures& figures = in_this ? this_month : last_month;
    ++figures.count;
    const double amount = flow_value(tx);
    if (amount >= 0) {
      figures.income += amount;
      continue;
    }
    figures.spending += std::fabs(amount);
    const std::string_view category = grouping_category(tx.category);
    // Tallied before the exclusion test, so the amount is noted whether or not that category gets
    // a row.
    if (category == "Uncategorized") (in_this ? uncategorized.this_month : uncategorized.last_month) += std::fabs(amount);
    // Excluded categories are already in the month's spending, so the category rows can add up to
    // less than the Spending line.
    if (is_excluded_category(category)) continue;
    auto [it, inserted] = index.try_emplace(category, categories.size());
    if (inserted) categories.emplace_back().name = category;
    (in_this ? categories[it->second].this_month : categories[it->second].last_month) += std::fabs(amount);
  }

  std::string out = "**Month Comparison** \u2014 This Month vs Last Month\n\n";
  out += "| | This Month | Last Month | Change |\n";
  out += "|--|-----------|------------|--------|\n";
  out += fmt::format("| **Spending** | {} | {} | {} |\n", dollars(this_month.spending), dollars(last_month.spending),
                     change_cell(change_arrow(this_month.spending, last_month.spending), 1));
  out += fmt::format("| **Income** | {} | {} | {} |\n", dollars(this_month.income), dollars(last_month.income),
                     change_cell(change_arrow(this_month.income, last_month.income), 1));
  out += fmt::format("| **Transactions** | {} | {} | |\n", this_month.count, last_month.count);
  const auto with_uncategorized = [&uncategorized](std::string text) {
    const bool now = uncategorized.this_month > 0, before = uncategorized.last_month > 0;
    if (now && before) {
      text += fmt::format("\n{} this month and {} last month have no category yet.\n",
                          dollars(uncategorized.this_month), dollars(uncategorized.last_month));
    } else if (now || before) {
      text += fmt::format("\n{} {} has no category yet.\n",
                          dollars(now ? uncategorized.this_month : uncategorized.last_month),
                          now ? "this month" : "last month");
    }
    return text;
  };
  if (categories.empty()) return with_uncategorized(std::move(out));

  // Ranks by both months together: 0 now and 90 before comes ahead of 50 now and 30 before, so a
  // category that fell away can still show.
  analytics::stable_sort_by_key_desc(categories,
                                     [](const ComparedCategory& c) { return c.this_month + c.last_month; });
  out += "\n**By Category:**\n\n";
  out += "| Category | This Month | Last Month | Change |\n";
  out += "|----------|-----------|------------|--------|\n";
  for (size_t i = 0; i < categories.size() && i < COMPARED_CATEGORY_ROWS; ++i) {
    const auto& c = categories[i];
    out += fmt::format("| {} | {} | {} | {} |\n", c.name, dollars(c.this_month), dollars(c.last_month),
                       change_cell(change_arrow(c.this_month, c.last_month), 1));
  }
  return with_uncategorized(std::move(out));
}

std::string weekday_vs_weekend(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::current_month_key();
  WeekdayGroup weekdays;
  WeekdayGroup weekends;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    if (amount >= 0) continue;
    const auto day = time::parse_ymd(tx.date.view());
    // A date that does not parse is left out of the total, the count and the days alike.
    if (!day) continue;
    // ISO numbering runs from Monday as 1 to Sunday as 7, so 6 and up is the weekend.
    const unsigned weekday = date::weekday{date::sys_days{*day}}.iso_encoding();
    WeekdayGroup& group = weekday >= 6 ? weekends : weekdays;
    group.total += std::fabs(amount);
    ++group.count;
    group.dates.insert(tx.date.view());
  }
  const double weekday_avg = weekdays.per_day();
  const double weekend_avg = weekends.per_day();
  std::string out = "**Weekday vs Weekend Spending** (This Month)\n\n";
  out += "| | Weekdays | Weekends |\n";
  out += "|--|----------|----------|\n";
  out += fmt::format("| **Total** | {} | {} |\n", dollars(weekdays.total), dollars(weekends.total));
  out += fmt::format("| **Transactions** | {} | {} |\n", weekdays.count, weekends.count);
  out += fmt::format("| **Avg/day** | {} | {} |\n", dollars(weekday_avg), dollars(weekend_avg));
  return out + weekday_sentence(weekday_avg, weekend_avg);
}

}  // namespace kiru::questions
