#include "store/networth.h"

#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "common/log.h"
#include "common/numbers.h"
#include "store/connection.h"
#include "store/db.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::networth"

namespace kiru::store {
namespace {

// The latest row of each account and month.
constexpr std::string_view MONTHLY_SQL =
    "WITH ranked AS (SELECT account_id, substr(snapshot_date, 1, 7) AS month_key, "
    "balance_ledger, balance_available, account_type, ROW_NUMBER() OVER ("
    "PARTITION BY account_id, substr(snapshot_date, 1, 7) ORDER BY snapshot_date DESC) AS rn "
    "FROM balance_history) "
    "SELECT month_key, account_id, balance_ledger, balance_available, account_type "
    "FROM ranked WHERE rn = 1 ORDER BY month_key ASC";

constexpr std::string_view DAILY_SQL =
    "SELECT snapshot_date, account_id, balance_ledger, balance_available, account_type "
    "FROM balance_history ORDER BY snapshot_date ASC";

// Finite numbers only: a stored "NaN" or "inf" is not a balance.
std::optional<double> parse_balance(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto value = numbers::parse_f64(*text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

double row_value(std::optional<std::string_view> ledger, std::optional<std::string_view> available,
                 std::string_view account_type) {
  double value = parse_balance(ledger).or_else([&] { return parse_balance(available); }).value_or(0.0);
  if (account_type == "credit" || account_type == "loan" || account_type == "line_of_credit") {
    value = -std::fabs(value);
  }
  return value;
}

std::vector<NetWorthPoint> timeline(std::string_view sql, std::string_view what, int32_t count) {
  std::map<std::string, double, std::less<>> sums;
  {
    auto guard = lock_cache_db();
    auto stmt = guard.db().prepare(sql);
    if (!stmt) {
      log::warn(LOG_TARGET, "[ZurivoVirid] {} query failed: {}", what, stmt.error());
      return {};
    }
    for (bool first = true;; first = false) {
      auto stepped = stmt->step();
      if (!stepped) {
        // A query that cannot run at all is reported; a later failure keeps what was read.
        if (first) log::warn(LOG_TARGET, "[ZurivoVirid] {} row map failed: {}", what, stepped.error());
        break;
      }
      if (!*stepped) break;
      // Views into the row: only a new date or month is copied.
      const Row row = stmt->row();
      auto key = row.text_view(0);
      auto account = row.text_view(1);
      auto ledger = row.opt_text_view(2);
      auto available = row.opt_text_view(3);
      auto type = row.text_view(4);
      if (!key || !account || !ledger || !available || !type) continue;
      auto sum = sums.find(*key);
      if (sum == sums.end()) sum = sums.emplace(std::string(*key), 0.0).first;
      sum->second += row_value(*ledger, *available, *type);
    }
  }
  std::vector<NetWorthPoint> points(sums.begin(), sums.end());
  if (count > 0 && static_cast<size_t>(count) < points.size()) {
    points.erase(points.begin(), points.end() - count);
  }
  return points;
}

}  // namespace

std::vector<NetWorthPoint> get_networth_timeline(int32_t months_back) {
  return timeline(MONTHLY_SQL, "balance timeline", months_back);
}

std::vector<NetWorthPoint> get_networth_timeline_daily(int32_t days_back) {
  return timeline(DAILY_SQL, "daily balance timeline", days_back);
}

}  // namespace kiru::store

#undef LOG_TARGET
