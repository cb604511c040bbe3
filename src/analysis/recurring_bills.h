// Recurring-bill detection: merchants that charge the user on a regular schedule
// and look like bills (subscriptions, utilities, insurance, loans, card payments),
// found in the last 400 days of the cached transactions, one candidate object per
// merchant for the bills calendar. Also the small steps it is built from and the
// Unicode title case of merchant keys. Pure functions apart from
// detect_recurring_bills, which reads the store and the merchant store and writes
// nothing; all are safe to call from any thread at once.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <date/date.h>

#include "common/json.h"
#include "merchants/profile.h"
#include "store/transactions.h"

namespace kiru::analysis {

// One charge of a merchant: its day and the amount spent (an absolute value).
struct BillCharge {
  date::sys_days date;
  double amount = 0.0;
};

// Whole days from each date to the next, in list order, keeping only counts of at
// least 1. Fewer than two dates give an empty list.
std::vector<int64_t> consecutive_day_gaps(std::span<const date::sys_days> dates);

// The upper middle of the sorted consecutive_day_gaps of `dates` (ascending);
// none when there is no gap.
std::optional<int64_t> median_day_gap(std::span<const date::sys_days> dates);

// The absolute amounts of the last min(n, 4) charges, newest first, leaving out
// the amounts that are 0 or not a number (they still count against the four).
std::vector<double> recent_nonzero_amounts(std::span<const BillCharge> charges);

// Calendar month (year * 12 + month - 1) -> the month's representative charge.
using MonthCharges = std::map<int64_t, BillCharge>;

// The month map's charges in its order (by month); the map is consumed.
std::vector<BillCharge> collect_month_representatives(MonthCharges&& months);

// The first character upper-cased and the rest lower-cased by the full Unicode
// mappings ("ßen" -> "SSen"); "" for "".
std::string capitalize_word(std::string_view word);

// capitalize_word of every word split at runs of Unicode white space, joined by
// single blanks; "" when there is no word.
std::string title_case(std::string_view text);

// The merchant store's profile for a merchant key, or none.
using BillProfileLookup =
    std::function<std::optional<merchants::MerchantProfile>(std::string_view merchant_key)>;

// The candidates among `transactions` (newest first, with their intelligence
// categories, as ensure_cached gives them) as of `today`: objects with
// "confidence", "expected_amount" (null when not finite), "frequency_days",
// "last_date", "merchant_key" and "title", at most one per merchant key, in no
// fixed order. `account_types` maps account id to type; `lookup` is asked at most
// once per merchant key.
std::vector<json::Value> detect_recurring_bills_in(
    std::span<const store::CachedTransaction> transactions,
    const std::unordered_map<std::string, std::string>& account_types,
    const BillProfileLookup& lookup, date::sys_days today);
// The same, first handing `prefetch` the distinct merchant keys of the rows it
// reads, all at once, so that it can ready their look-ups.
using BillProfilePrefetch = std::function<void(std::span<const std::string_view> merchant_keys)>;
std::vector<json::Value> detect_recurring_bills_in(
    std::span<const store::CachedTransaction> transactions,
    const std::unordered_map<std::string, std::string>& account_types,
    const BillProfileLookup& lookup, const BillProfilePrefetch& prefetch, date::sys_days today);

// The candidates of the stored transactions and accounts as of the
// clock's local today, with `lookup` for profiles. Never fails: an empty or
// unreadable store gives an empty list.
std::vector<json::Value> detect_recurring_bills(const BillProfileLookup& lookup);

// The same with the process-wide merchant store; a long-lived process keeps the
// candidates while the rows, the accounts, the merchant store and the day stay.
std::vector<json::Value> detect_recurring_bills();

}  // namespace kiru::analysis
