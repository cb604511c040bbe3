/*
 * Caches bank accounts in the local database and keeps a dated history of their balances.
 * record_balance_snapshots stores today's figures, while backfill_balance_history works out
 * earlier days by walking back from the current balance through the stored transactions, and stops
 * early when it finds a row before today. The public functions hold the cache lock throughout
 * their database work. Balances are stored as text, with NULL for one that is not known.
 */
#include "store/accounts.h"

#include <unordered_map>

#include "common/log.h"
#include "common/numbers.h"
#include "common/time.h"
#include "store/connection.h"
#include "store/rows.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::accounts"

namespace kiru::store {
namespace {

constexpr std::string_view SAVE_ACCOUNT_SQL =
    "INSERT OR REPLACE INTO cached_accounts (id, name, last_four, account_type, subtype, "
    "institution, enrollment_id, balance_available, balance_ledger, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, datetime('now'))";

constexpr std::string_view SNAPSHOT_SQL =
    "INSERT OR REPLACE INTO balance_history (account_id, snapshot_date, balance_ledger, "
    "balance_available, account_type, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";

// OR IGNORE leaves a day's existing row alone, so a recorded snapshot is not overwritten by a
// computed balance; the available balance is not computed here and stays NULL.
constexpr std::string_view BACKFILL_INSERT_SQL =
    "INSERT OR IGNORE INTO balance_history (account_id, snapshot_date, balance_ledger, "
    "balance_available, account_type, updated_at) VALUES (?1, ?2, ?3, NULL, ?4, datetime('now'))";

// The match is exact; any other type, the empty string included, is treated as an asset by the
// backfill.
bool is_liability(std::string_view type) {
  return type == "credit" || type == "loan" || type == "line_of_credit";
}

// `where` is pasted into the SQL, so it must be fixed text that starts with a blank; a value from
// a caller belongs in `param`, bound as ?1.
std::vector<json::Value> read_accounts(std::string_view where, std::optional<std::string_view> param) {
  const std::string sql = fmt::format("SELECT {} FROM cached_accounts{}", CACHED_ACCOUNT_COLUMNS, where);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  if (param) must(stmt.bind_text(1, *param));
  return collect_rows(stmt, read_cached_account_row);
}

// Text is kept as it came, so "10.50" stays "10.50", while the number 10.5 gets its shortest form,
// "10.5". Other types and a missing member give nullopt, stored as NULL.
std::optional<std::string> balance_text(const json::Value& account, std::string_view member) {
  const json::Value* value = json::find(account, member);
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) return value->get_ref<const std::string&>();
  if (value->is_number()) return numbers::format_shortest(value->get<double>());
  return std::nullopt;
}

}  // namespace

void save_cached_accounts(const std::vector<json::Value>& accounts) {
  auto guard = lock_cache_db();
  guard.leaves_transactions_alone();
  auto stmt = must(guard.db().prepare(SAVE_ACCOUNT_SQL));
  for (const json::Value& account : accounts) {
    Status status = stmt.bind_all(
        json::get_string(account, "id"), json::get_string(account, "name"),
        json::get_string(account, "last_four"), json::get_string(account, "type"),
        json::get_string(account, "subtype"), json::get_string(account, "institution"),
        json::get_string(account, "enrollment_id"), balance_text(account, "balance_available"),
        balance_text(account, "balance_ledger"));
    if (status) (void)stmt.run();  // one failed account does not stop the others
  }
}

std::vector<json::Value> get_cached_accounts() { return read_accounts("", std::nullopt); }

std::vector<json::Value> get_cached_accounts_for_enrollment(std::string_view enrollment_id) {
  return read_accounts(" WHERE enrollment_id = ?1", enrollment_id);
}

void record_balance_snapshots(const std::vector<json::Value>& accounts) {
  const std::string today = time::today_ymd();
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(SNAPSHOT_SQL));
  for (const json::Value& account : accounts) {
    const std::optional<std::string> id = json::opt_string(account, "id");
    if (!id || id->empty()) continue;
    const auto ledger = balance_text(account, "balance_ledger");
    const auto available = balance_text(account, "balance_available");
    // One known balance is enough for a row; with neither, a replace could put NULLs over an
    // earlier snapshot.
    if (!ledger && !available) continue;
    Status status = stmt.bind_all(*id, today, ledger, available, json::get_string(account, "type"));
    if (status) (void)stmt.run();
  }
}

void backfill_balance_history(std::string_view account_id, std::string_view account_type,
                              double current_balance, int64_t days) {
  if (days < 1 || account_id.empty()) return;

  auto guard = lock_cache_db();
  Db& db = guard.db();
  const int64_t today = time::days_from_civil(time::today());
  const int64_t first_day = time::days_from_civil(date::year{1} / 1 / 1);
  // Compared this way round, a huge `days` cannot overflow, and `today - days` below stays on or
  // after 1 January of year 1.
  if (days > today - first_day) return;  // outside the calendar
  auto day_text = [](int64_t day) { return time::format_ymd(time::civil_from_days(day)); };
  const std::string today_text = day_text(today);

  // Any row before today means the account already has its history.
  if (auto count = db.prepare(
          "SELECT COUNT(*) FROM balance_history WHERE account_id = ?1 AND snapshot_date < ?2")) {
    // The comparison is strictly before today, so a snapshot just recorded for today does not
    // prevent the backfill. If the count fails, the work goes on, since the insert leaves existing
    // rows alone.
    if (count->bind_all(account_id, today_text)) {
      auto stepped = count->step();
      if (stepped && *stepped) {
        auto n = count->row().i64(0);
        if (n && *n >= 1) return;
      }
    }
  }

  auto query = db.prepare(
      "SELECT date, amount FROM transactions WHERE account_id = ?1 AND date >= ?2 AND date <= ?3");
  if (!query) {
    log::warn(LOG_TARGET, "[ZurivoVirid] backfill prepare failed: {}", query.error());
    return;
  }
  if (Status bound = query->bind_all(account_id, day_text(today - days), today_text); !bound) {
    log::warn(LOG_TARGET, "[ZurivoVirid] backfill query failed: {}", bound.error());
    return;
  }
  std::unordered_map<std::string, double> sums;
  for (bool first = true;; first = false) {
    auto stepped = query->step();
    if (!stepped) {
      // Rows read before a failure still count; a query that cannot run at all writes nothing.
      if (first) {
        log::warn(LOG_TARGET, "[ZurivoVirid] backfill query failed: {}", stepped.error());
        return;
      }
      break;
    }
    if (!*stepped) break;
    const Row row = query->row();
    auto date = row.text(0);
    auto amount = row.text(1);
    if (!date || !amount) continue;
    sums[*date] += numbers::read_amount(*amount);
  }

  // Going back in time undoes a day's sum. A deposit account at 100 with -20 today had 100 + (-20
  // * -1) = 120 yesterday; a credit account owing 500 with -50 today owed 500 + (-50 * 1) = 450.
  const double sign = is_liability(account_type) ? 1.0 : -1.0;
  auto insert = db.prepare(BACKFILL_INSERT_SQL);
  if (!insert) {
    log::warn(LOG_TARGET, "[ZurivoVirid] backfill insert prepare failed: {}", insert.error());
    return;
  }
  double running = current_balance;
  int64_t written = 0;
  // Both ends are included, so 30 days make 31 inserts. The balance is written before the day's
  // sum is undone, because it is the one at the close of that day; a failed insert still moves
  // `running`, which keeps earlier days right.
  for (int64_t k = 0; k <= days; ++k) {
    const std::string day = day_text(today - k);
    Status status =
        insert->bind_all(account_id, day, numbers::format_shortest(running), account_type);
    if (status) status = insert->run();
    if (status) ++written;  // a day that already had a row counts too
    if (auto it = sums.find(day); it != sums.end()) running += it->second * sign;
  }
  log::info(LOG_TARGET, "[ZurivoVirid] backfilled {} balance_history rows for account {} ({} days)",
            written, account_id, days);
}

}  // namespace kiru::store

#undef LOG_TARGET
