/*
 * Builds the report in three passes: bank accounts from the store's cache, then manual accounts,
 * then a monthly series made from the manual accounts' histories. The manual pass also collects
 * account ids and liability flags, which the history pass needs to fetch and sign the entries.
 * Debts are made negative as they are read, so the totals are plain sums. Bank balances enter
 * net_worth but not the timeline, whose points hold manual accounts alone.
 */
#include "analytics/networth_snapshot.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "common/numbers.h"
#include "common/time.h"
#include "store/accounts.h"
#include "store/manual_accounts.h"

namespace kiru::analytics {

namespace {

constexpr uint64_t DEFAULT_SNAPSHOT_MONTHS = 12;

// Zero is kept and gives an empty timeline, while 5000 is cut to 1200. A negative number, a
// fraction or a text leaves the default of 12.
uint64_t snapshot_months(const json::Value& range) {
  const json::Value* months = json::find(range, "months_back");
  if (months == nullptr) return DEFAULT_SNAPSHOT_MONTHS;
  uint64_t n = DEFAULT_SNAPSHOT_MONTHS;
  if (months->is_number_unsigned()) {
    n = months->get<uint64_t>();
  } else if (months->is_number_integer() && months->get<int64_t>() >= 0) {
    n = static_cast<uint64_t>(months->get<int64_t>());
  }
  return std::min(n, MAX_SNAPSHOT_MONTHS);
}

// The balance text read as a plain numeral; nullopt when it is not text or not one.
std::optional<double> balance_numeral(const json::Value& account, std::string_view key) {
  const json::Value* text = json::find(account, key);
  if (text == nullptr || !text->is_string()) return std::nullopt;
  return numbers::parse_decimal(text->get_ref<const std::string&>());
}

// A missing member becomes null, so each listed account shows the same keys.
json::Value member_or_null(const json::Value& row, std::string_view key) {
  const json::Value* v = json::find(row, key);
  return v == nullptr ? json::Value() : *v;
}

bool is_liability_kind(std::string_view kind) { return kind.starts_with("liability"); }

// A liability of 500 and one of -500 both count as -500, whichever sign was stored. An asset keeps
// its sign, and a missing or non-numeric value counts as 0.
double manual_value(const json::Value& row, std::string_view key, bool liability) {
  const json::Value* v = json::find(row, key);
  const double value = v != nullptr && v->is_number() ? v->get<double>() : 0.0;
  return liability ? -std::fabs(value) : value;
}

// One history entry of a manual account, its value already signed.
struct DatedValue {
  // Compared as text, which agrees with calendar order for zero-padded "YYYY-MM-DD" dates.
  std::string date;
  double value = 0.0;
};

// The account's history newest first, so the entry that holds on a day is the
// first one not after it.
std::vector<DatedValue> history_newest_first(const std::string& account_id, bool liability) {
  std::vector<DatedValue> entries;
  for (const json::Value& entry : store::get_manual_account_history(account_id)) {
    entries.push_back({json::get_string(entry, "effective_date"),
                       manual_value(entry, "value", liability)});
  }
  // Entries of one date stay in the store's order, and the first of them is the one the timeline
  // uses.
  std::stable_sort(entries.begin(), entries.end(), [](const DatedValue& a, const DatedValue& b) {
    return std::string_view(a.date) > std::string_view(b.date);
  });
  return entries;
}

// The day `back` months before `today`'s month, on today's day of the month or
// that month's last day when it is shorter.
date::year_month_day months_before(date::year_month_day today, uint64_t back) {
  const date::year_month target =
      date::year_month(today.year(), today.month()) - date::months(static_cast<int64_t>(back));
  // Reached only when the date library rejects the year or month, which fewer than 1200 months
  // back from an ordinary date does not cause. A month then counts as 30 days.
  if (!target.ok()) {
    const int64_t days = time::days_from_civil(today) - 30 * static_cast<int64_t>(back);
    return time::civil_from_days(days);
  }
  // From 2024-03-31, one month back gives 2024-02-31, which is not a real day, so the result is
  // 2024-02-29; two months back gives 2024-01-31 directly.
  const date::year_month_day day(target.year(), target.month(), today.day());
  if (day.ok()) return day;
  return date::year_month_day(date::year_month_day_last(target.year(),
                                                        date::month_day_last(target.month())));
}

}  // namespace

json::Value build_networth_snapshot(const json::Value& range) {
  const uint64_t months = snapshot_months(range);

  double teller_total = 0.0;
  json::Value teller_accounts = json::Value::array();
  for (const json::Value& account : store::get_cached_accounts()) {
    // The available balance stands in when the ledger text is missing or unreadable. With neither,
    // the account is still listed, at 0.
    double balance = balance_numeral(account, "balance_ledger")
                         .or_else([&] { return balance_numeral(account, "balance_available"); })
                         .value_or(0.0);
    const std::string type = json::get_string(account, "type");
    // The sign is set before the balance is added and listed, so the listed balances add up to
    // teller_total.
    if (type == "credit") balance = -std::fabs(balance);
    teller_total += balance;
    teller_accounts.push_back({{"balance", balance},
                               {"id", member_or_null(account, "id")},
                               {"institution", member_or_null(account, "institution")},
                               {"name", member_or_null(account, "name")},
                               {"type", type}});
  }

  // What the timeline needs of a manual account. The flag comes from the account's present kind,
  // so its past entries are signed by that kind too.
  struct Holding {
    std::string id;
    bool liability = false;
  };
  std::vector<Holding> holdings;
  double manual_total = 0.0;
  json::Value manual_accounts = json::Value::array();
  for (const json::Value& account : store::list_manual_accounts()) {
    const std::string kind = json::get_string(account, "account_kind", "asset_cash");
    const bool liability = is_liability_kind(kind);
    const double value = manual_value(account, "current_value", liability);
    manual_total += value;
    manual_accounts.push_back({{"account_id", member_or_null(account, "account_id")},
                               {"account_kind", kind},
                               {"name", member_or_null(account, "name")},
                               {"value", value}});
    holdings.push_back({json::get_string(account, "account_id"), liability});
  }

  // Read once, so all points count back from the same day even if midnight passes meanwhile.
  const date::year_month_day today = time::today();
  std::vector<std::vector<DatedValue>> histories;
  histories.reserve(holdings.size());
  for (const Holding& h : holdings) histories.push_back(history_newest_first(h.id, h.liability));

  // The points come from history entries and not from current_value, so the last one can differ
  // from manual_total.
  json::Value timeline = json::Value::array();
  // The test lowers `back` before the body runs: 3 months give 2, 1, 0, hence oldest first and
  // today's month last.
  for (uint64_t back = months; back-- > 0;) {
    const std::string day = time::format_ymd(months_before(today, back));
    double total = 0.0;
    for (const auto& entries : histories) {
      // Carried forward: the newest entry on or before the day, nothing before the first.
      auto held = std::partition_point(entries.begin(), entries.end(), [&day](const DatedValue& e) {
        // True for entries later than the day, which the newest-first order puts in front, as the
        // binary search requires. For 2024-04-15 and entries of 2024-05-10 and 2024-03-01, the
        // first is passed over and the second holds.
        return std::string_view(e.date) > std::string_view(day);
      });
      if (held != entries.end()) total += held->value;
    }
    // Cuts the "-DD" ending, so "2024-04-15" is shown as "2024-04".
    timeline.push_back({{"manual_total", total}, {"month", day.substr(0, day.size() - 3)}});
  }

  return {{"manual_accounts", std::move(manual_accounts)},
          {"manual_total", manual_total},
          {"net_worth", teller_total + manual_total},
          {"ok", true},
          {"teller_accounts", std::move(teller_accounts)},
          {"teller_total", teller_total},
          {"timeline", std::move(timeline)}};
}

}  // namespace kiru::analytics
