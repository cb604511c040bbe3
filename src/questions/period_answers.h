// Answers about spending over a span of dates: today, yesterday, a named period,
// this and last month and the month's daily average, built as Markdown from the
// cached transactions (newest first). They never fail and touch neither the store
// nor a model; every window comes from the local clock. Safe from any thread.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "questions/answer_rows.h"
#include "questions/extractors.h"
#include "store/transactions.h"

namespace kiru::questions {

// The rows whose `date` is exactly `day`, in list order; they point into `transactions`.
TransactionRefs transactions_on_date(std::span<const store::CachedTransaction> transactions, std::string_view day);
// The rows with start <= `date` <= end (byte order), in list order.
TransactionRefs transactions_in_date_range(std::span<const store::CachedTransaction> transactions,
                                           std::string_view start, std::string_view end);
// The pieces of `key` between "-" characters, empty pieces kept; pointing into `key`.
std::vector<std::string_view> split_month_key(std::string_view key);
// The number of days of the "YYYY-MM" month `key`: the day before the first of the
// following month. An unreadable year counts as the current local year, an
// unreadable month as 1; 30 when the following month's first day is no date.
unsigned month_length_of_key(std::string_view key);

// Every transaction of today's local date, with spent and income totals. A
// `filter` keeps only the rows of its category (category_matches) or those naming
// its merchant (rows_naming_merchant), and names itself in the heading.
std::string today_spending(std::span<const store::CachedTransaction> transactions,
                           const std::optional<SpendingFilter>& filter = std::nullopt);
// The same for the local date of 24 hours ago.
std::string yesterday_spending(std::span<const store::CachedTransaction> transactions,
                               const std::optional<SpendingFilter>& filter = std::nullopt);
// Every transaction of the window that `period` names exactly ("weekend",
// "this_week", "last_week", "last_3_days"; anything else is the last 7 days), with
// totals and a daily average; `filter` as for today_spending.
std::string period_spending(std::span<const store::CachedTransaction> transactions, std::string_view period,
                            const std::optional<SpendingFilter>& filter = std::nullopt);
// The current month's totals and top 10 categories; the average is over the days so far.
std::string this_month_spending(std::span<const store::CachedTransaction> transactions);
// The previous month's, averaged over its whole length.
std::string last_month_spending(std::span<const store::CachedTransaction> transactions);
// This month's spending per elapsed day, its highest and lowest day and the 7 latest days.
std::string daily_average(std::span<const store::CachedTransaction> transactions);

}  // namespace kiru::questions
