/*
 * Answers questions about a day, a span of days or a month with Markdown tables and totals. The
 * public functions turn a question's period into dates by the clock, gather the matching rows and
 * hand them to shared builders: one_day_answer for single days, month_summary for months. Dates
 * are compared as year-month-day text, so ranges and month prefixes need no parsing. Totals go by
 * the sign of flow_value, below zero being spending. Row lists are pointers into the caller's
 * transactions and last only as long as those do.
 */
#include "questions/period_answers.h"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "analytics/date_prefix.h"
#include "analytics/month_keys.h"
#include "analytics/orderings.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/time.h"
#include "questions/answer_blocks.h"
#include "questions/answer_rows.h"
#include "questions/search_answers.h"

namespace kiru::questions {

namespace {

constexpr size_t TOP_CATEGORY_ROWS = 10;
constexpr size_t RECENT_DAY_ROWS = 7;

// Goes through a day count, so month and year ends come out right: 1 March less one day is 28 or
// 29 February.
date::year_month_day add_days(date::year_month_day day, int64_t n) {
  return date::year_month_day{date::sys_days{day} + date::days{n}};
}

// Both ends belong to the window. The label is a view and must point at text that outlives the
// window, as the literals in period_window do.
struct Window {
  std::string_view label;
  date::year_month_day start;
  date::year_month_day end;
};

// Works out the dates from `today` alone. A period it does not know gets the seven-day window at
// the end.
Window period_window(std::string_view period, date::year_month_day today) {
  // Monday 0 to Sunday 6.
  const int64_t weekday = date::weekday{date::sys_days{today}}.iso_encoding() - 1;
  const date::year_month_day monday = add_days(today, -weekday);
  if (period == "weekend") {
    // (weekday + 2) % 7 is the number of days since the latest Saturday: Monday (0) goes back 2,
    // Friday (4) goes back 6, Saturday (5) stays and Sunday (6) goes back 1. Up to Friday this is
    // therefore the past weekend, and on Saturday the window ends tomorrow.
    const date::year_month_day saturday = add_days(today, -((weekday + 2) % 7));
    return {"Weekend", saturday, add_days(saturday, 1)};
  }
  // Ends today rather than on Sunday, so on a Monday start and end are the same date.
  if (period == "this_week") return {"This Week", monday, today};
  if (period == "last_week") return {"Last Week", add_days(monday, -7), add_days(monday, -1)};
  if (period == "last_3_days") return {"Last 3 Days", add_days(today, -3), today};
  return {"Last 7 Days", add_days(today, -7), today};
}

// Spending is held as a positive magnitude, so net is income less spent.
struct DayTotals {
  double spent = 0.0;
  double income = 0.0;
};

// A zero amount takes the income branch and changes nothing.
DayTotals day_totals(const TransactionRefs& rows) {
  DayTotals totals;
  for (const auto* tx : rows) {
    const double amount = flow_value(*tx);
    if (amount < 0) {
      totals.spent += std::fabs(amount);
    } else {
      totals.income += amount;
    }
  }
  return totals;
}

// "-$12.50" for money out, "+$3.00" for anything else.
std::string signed_amount(const store::CachedTransaction& tx) {
  const double amount = amount_value(tx);
  return (amount < 0 ? "-" : "+") + dollars(std::fabs(amount));
}

// Starts with a line break, which leaves a blank line after the last table row so that Markdown
// ends the table there. Income is mentioned only when there is some.
std::string spent_line(const DayTotals& totals) {
  std::string out = "\n**Total spent:** " + dollars(totals.spent);
  if (totals.income > 0) out += " \u00b7 **Income:** " + dollars(totals.income);
  return out;
}

// The rows dated `first` to `last` (both included) that `filter` keeps, in list order.
TransactionRefs rows_between(std::span<const store::CachedTransaction> transactions, std::string_view first,
                             std::string_view last, const std::optional<SpendingFilter>& filter) {
  if (!filter) return transactions_in_date_range(transactions, first, last);
  // Plain text comparison is enough: with zero-padded year, month and day, alphabetical order is
  // date order.
  const auto dated = [&](const store::CachedTransaction& tx) {
    return tx.date.view() >= first && tx.date.view() <= last;
  };
  if (filter->kind == SpendingFilter::Kind::Merchant) {
    // Merchant matching is left to rows_naming_merchant, which gets the date test as a predicate;
    // categories are matched row by row below.
    return rows_naming_merchant(transactions, filter->text, dated);
  }
  TransactionRefs out;
  for (const auto& tx : transactions) {
    if (dated(tx) && category_matches(tx.category, filter->text)) out.push_back(&tx);
  }
  return out;
}

// "No transactions found for {span}" without a filter; with one, its name too.
std::string nothing_found(const std::optional<SpendingFilter>& filter, std::string_view span) {
  if (!filter) return fmt::format("No transactions found for {}.", span);
  if (filter->kind == SpendingFilter::Kind::Merchant) {
    return fmt::format("No transactions found for \"{}\" in {}.", filter->text, span);
  }
  return fmt::format("No {} transactions found for {}.", filter->text, span);
}

// The heading's label, with the filter's name after a dash.
std::string filtered_label(std::string_view label, const std::optional<SpendingFilter>& filter) {
  if (!filter) return std::string(label);
  return fmt::format("{} \u2014 {}", label, filter->text);
}

// Shared by today and yesterday. `heading` titles the table, while `day_word` appears only in the
// reply for a day without rows.
std::string one_day_answer(std::span<const store::CachedTransaction> transactions, date::year_month_day date,
                           std::string_view heading, std::string_view day_word,
                           const std::optional<SpendingFilter>& filter) {
  const std::string day = time::format_ymd(date);
  // With a filter, the single day is treated as a range that starts and ends on it.
  const TransactionRefs rows = filter ? rows_between(transactions, day, day, filter)
                                      : transactions_on_date(transactions, day);
  if (rows.empty()) return nothing_found(filter, fmt::format("{} ({})", day_word, day));

  std::string out = fmt::format("**{}** ({})\n\n", filtered_label(heading, filter), day);
  out += "| # | Description | Amount | Category |\n";
  out += "|---|-------------|--------|----------|\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& tx = *rows[i];
    out += fmt::format("| {} | {} | {} | {} |\n", i + 1, tx.description.view(), signed_amount(tx),
                       category_cell(tx.category));
  }
  return out + spent_line(day_totals(rows));
}

// `month` is a date prefix such as "2024-03". `divisor` is the number of days the average is
// spread over and must not be zero; callers pass the days so far or the length of the month.
std::string month_summary(std::span<const store::CachedTransaction> transactions, const std::string& month,
                          std::string_view heading, unsigned divisor) {
  const auto rows = analytics::transactions_with_date_prefix(transactions, month);
  double spent = 0.0;
  double income = 0.0;
  LabelTotals categories;
  for (const auto& tx : rows) {
    const double amount = flow_value(tx);
    if (amount < 0) {
      spent += std::fabs(amount);
      // Only debits reach the categories, so their amounts add up to `spent` and the shares below
      // are parts of all spending, not of all movement.
      categories.add(grouping_category(tx.category), std::fabs(amount));
    } else {
      income += amount;
    }
  }
  std::string out = fmt::format("**{}** ({})\n\n", heading, month);
  out += "- **Total spent:** " + dollars(spent) + "\n";
  out += "- **Total income:** " + dollars(income) + "\n";
  out += "- **Net:** " + dollars(income - spent) + "\n";
  out += "- **Daily average:** " + dollars(spent / divisor) + "\n";
  out += fmt::format("- **Transactions:** {}\n", rows.size());
  // A month with income alone, or with no rows, ends after the summary lines and gets no category
  // table.
  if (categories.empty()) return out;

  // Moves the pairs out, so `categories` is not to be used after this.
  auto pairs = std::move(categories).take();
  analytics::sort_pairs_by_total_desc(pairs);
  out += "\n**Top Categories:**\n\n";
  out += "| Category | Amount | % |\n";
  out += "|----------|--------|---|\n";
  for (size_t i = 0; i < pairs.size() && i < TOP_CATEGORY_ROWS; ++i) {
    // 25 out of 200 spent gives 12.5. The test guards the division against a zero total.
    const double share = spent > 0 ? pairs[i].second / spent * 100 : 0.0;
    out += fmt::format("| {} | {} | {}% |\n", pairs[i].first, dollars(pairs[i].second), percent(share));
  }
  return out;
}

}  // namespace

// Keeps list order and returns pointers into `transactions`, so the result must not outlive them.
TransactionRefs transactions_on_date(std::span<const store::CachedTransaction> transactions, std::string_view day) {
  TransactionRefs out;
  for (const auto& tx : transactions) {
    if (tx.date.view() == day) out.push_back(&tx);
  }
  return out;
}

// Both bounds are included and compared as text, so they need the same zero-padded form as the row
// dates.
TransactionRefs transactions_in_date_range(std::span<const store::CachedTransaction> transactions,
                                           std::string_view start, std::string_view end) {
  TransactionRefs out;
  for (const auto& tx : transactions) {
    if (tx.date.view() >= start && tx.date.view() <= end) out.push_back(&tx);
  }
  return out;
}

// "2024-03" gives "2024" and "03". The pieces are views into `key`, so its text must outlive them.
std::vector<std::string_view> split_month_key(std::string_view key) { return text::split(key, "-"); }

// Finds the first day of the following month and steps back one day, which leaves leap years to
// the calendar: "2024-02" leads to 1 March 2024 and so to 29.
unsigned month_length_of_key(std::string_view key) {
  const auto pieces = split_month_key(key);
  const std::optional<int64_t> year_read = numbers::parse_i64(pieces[0]);
  // A year that cannot be read falls back to the current one, and a missing or unreadable month to
  // January.
  const int64_t year = year_read ? *year_read : static_cast<int>(time::today().year());
  const uint64_t month = pieces.size() > 1 ? numbers::parse_u64(pieces[1]).value_or(1) : 1;
  // December rolls over into January of the next year: "2023-12" gives 1 January 2024, and the day
  // before it is the 31st.
  const int64_t next_year = month == 12 ? year + 1 : year;
  const uint64_t next_month = month == 12 ? 1 : month + 1;
  // Checked before the narrowing casts below, so only values the calendar types can hold get
  // through. Month 13 asks for month 14 and gets 30; the test for less than 1 catches a huge month
  // whose increment wrapped to zero.
  if (next_year < static_cast<int>(date::year::min()) || next_year > static_cast<int>(date::year::max()) ||
      next_month < 1 || next_month > 12) {
    return 30;
  }
  const date::year_month_day first{date::year{static_cast<int>(next_year)}, date::month{static_cast<unsigned>(next_month)},
                                   date::day{1}};
  return static_cast<unsigned>(add_days(first, -1).day());
}

std::string today_spending(std::span<const store::CachedTransaction> transactions,
                           const std::optional<SpendingFilter>& filter) {
  return one_day_answer(transactions, time::today(), "Today's Expenses", "today", filter);
}

std::string yesterday_spending(std::span<const store::CachedTransaction> transactions,
                               const std::optional<SpendingFilter>& filter) {
  // 24 hours back, not one calendar day: around a clock change this may name
  // today or the day before yesterday.
  const date::year_month_day day = time::local_date(time::now() - std::chrono::seconds{86'400});
  return one_day_answer(transactions, day, "Yesterday's Expenses", "yesterday", filter);
}

std::string period_spending(std::span<const store::CachedTransaction> transactions, std::string_view period,
                            const std::optional<SpendingFilter>& filter) {
  const Window window = period_window(period, time::today());
  const std::string start = time::format_ymd(window.start);
  const std::string end = time::format_ymd(window.end);
  const TransactionRefs rows = rows_between(transactions, start, end, filter);
  if (rows.empty()) {
    // The label is lower-cased because it stands inside a sentence here, as in "last week (... to
    // ...)".
    return nothing_found(filter, fmt::format("{} ({} to {})", text::to_lower(window.label), start, end));
  }

  std::string out = fmt::format("**{}** ({} to {})\n\n", filtered_label(window.label, filter), start, end);
  out += "| # | Date | Description | Amount | Category |\n";
  out += "|---|------|-------------|--------|----------|\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& tx = *rows[i];
    out += fmt::format("| {} | {} | {} | {} | {} |\n", i + 1, tx.date.view(), tx.description.view(), signed_amount(tx),
                       category_cell(tx.category));
  }
  const int64_t span_days = (date::sys_days{window.end} - date::sys_days{window.start}).count();
  // Prevents a division by zero: "this_week" asked on a Monday starts and ends on one date, a
  // difference of 0, and is divided by 1.
  const double divisor = span_days < 2 ? 1.0 : static_cast<double>(span_days);
  const DayTotals totals = day_totals(rows);
  return out + spent_line(totals) + " \u00b7 **Daily avg:** " + dollars(totals.spent / divisor);
}

// The average is spread over the days so far, today included: on the 10th, 300 spent makes 30 a
// day. The day of the month is at least 1, so the divisor is never zero.
std::string this_month_spending(std::span<const store::CachedTransaction> transactions) {
  const date::year_month_day today = time::today();
  return month_summary(transactions, analytics::month_key_of(today), "This Month's Summary",
                       static_cast<unsigned>(today.day()));
}

// The month is over, so its whole length is the divisor, not the current day of the month.
std::string last_month_spending(std::span<const store::CachedTransaction> transactions) {
  const std::string month = analytics::previous_month_key();
  return month_summary(transactions, month, "Last Month's Summary", month_length_of_key(month));
}

std::string daily_average(std::span<const store::CachedTransaction> transactions) {
  const date::year_month_day today = time::today();
  const std::string month = analytics::month_key_of(today);
  // Sums this month's debits per date. Days without spending get no entry, which affects the
  // lowest day and the recent list below.
  LabelTotals days;
  for (const auto& tx : transactions) {
    if (!tx.date.view().starts_with(month)) continue;
    const double amount = flow_value(tx);
    if (amount < 0) days.add(tx.date, std::fabs(amount));
  }
  double total = 0.0;
  for (const auto& [day, value] : days.pairs()) total += value;
  std::string out = "**Daily Spending Average** (This Month)\n\n";
  // Divides by the days elapsed, not by the days with spending: 300 spent on three days averages
  // 30 when asked on the 10th.
  out += "- **Average:** " + dollars(total / static_cast<unsigned>(today.day())) + "/day\n";
  out += "- **Total:** " + dollars(total) + "\n";
  out += fmt::format("- **Days with spending:** {}\n", days.size());
  // Has to come before the search for extremes, since front() needs at least one pair.
  if (days.empty()) return out;

  const auto& pairs = days.pairs();
  const analytics::LabelValue* highest = &pairs.front();
  const analytics::LabelValue* lowest = &pairs.front();
  for (const auto& pair : pairs) {
    // Strict comparisons keep the first of several equal days, and a single day is reported as
    // both highest and lowest.
    if (pair.second > highest->second) highest = &pair;
    if (pair.second < lowest->second) lowest = &pair;
  }
  out += fmt::format("- **Highest day:** {} ({})\n", highest->first, dollars(highest->second));
  out += fmt::format("- **Lowest day:** {} ({})\n", lowest->first, dollars(lowest->second));

  // Sorted as a copy, because `pairs` is a read-only view of the totals and highest and lowest
  // point into it.
  std::vector<analytics::LabelValue> recent = pairs;
  // The labels are dates in text form, so descending order puts the newest first. The seven rows
  // are days with spending and may reach back further than a week.
  analytics::sort_pairs_by_label_desc(recent);
  out += "\n**Recent Days:**\n\n";
  out += "| Date | Spending |\n";
  out += "|------|----------|\n";
  for (size_t i = 0; i < recent.size() && i < RECENT_DAY_ROWS; ++i) {
    out += fmt::format("| {} | {} |\n", recent[i].first, dollars(recent[i].second));
  }
  return out;
}

}  // namespace kiru::questions
