/*
 * Stores accounts entered by hand in manual_accounts and their dated values in
 * manual_account_history, joined by account_id. Upserting an account writes its current_value but
 * no history entry, while add_manual_account_value writes both tables. The readers return JSON
 * rows, except visit_manual_account_history, which hands typed entries to a callback one at a
 * time. Each function takes the store lock once and holds it until it returns.
 */
#include "store/manual_accounts.h"

#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

namespace kiru::store {
namespace {

// Every history entry, newest effective_date first.
std::string all_history_sql() {
  // Shared by the two readers of the whole table, so both get the same columns in the same order.
  // Entries with equal dates come in no fixed order.
  return fmt::format("SELECT {} FROM manual_account_history ORDER BY effective_date DESC",
                     MANUAL_ACCOUNT_HISTORY_COLUMNS);
}

}  // namespace

// Callers pass the whole account: on a conflict every listed column is overwritten, so a field
// left out of `account` replaces the stored one with its fallback. Updating a EUR account without
// "currency", for example, turns it into USD. created_at is missing from the update list and so
// keeps the time of the first insert.
Status upsert_manual_account(const json::Value& account) {
  const std::string account_id = json::get_string(account, "account_id");
  const std::string name = json::get_string(account, "name");
  const std::string kind = json::get_string(account, "account_kind", "asset_cash");
  const double current_value = json::get_number(account, "current_value", 0.0);
  const std::string currency = json::get_string(account, "currency", "USD");
  const std::string valuation_source = json::get_string(account, "valuation_source", "manual");
  const std::string institution = json::get_string(account, "institution");
  const std::string notes = json::get_string(account, "notes");

  // The JSON is read before this point, so the lock covers only the statement.
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(),
                 "INSERT INTO manual_accounts (account_id, name, account_kind, current_value, "
                 "currency, valuation_source, institution, notes, created_at, updated_at) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'), datetime('now')) "
                 "ON CONFLICT(account_id) DO UPDATE SET name = excluded.name, "
                 "account_kind = excluded.account_kind, current_value = excluded.current_value, "
                 "currency = excluded.currency, valuation_source = excluded.valuation_source, "
                 "institution = excluded.institution, notes = excluded.notes, "
                 "updated_at = datetime('now')",
                 account_id, name, kind, current_value, currency, valuation_source, institution,
                 notes),
      "Failed to upsert manual account");
}

Status add_manual_account_value(std::string_view id, std::string_view account_id, double value,
                                std::string_view effective_date) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  Status added = exec_bound(db,
                            "INSERT INTO manual_account_history (id, account_id, value, "
                            "effective_date, source) VALUES (?1, ?2, ?3, ?4, 'manual')",
                            id, account_id, value, effective_date);
  if (!added) return with_context(added, "Failed to add account history");
  return with_context(exec_bound(db,
                                 "UPDATE manual_accounts SET current_value = ?1, "
                                 "updated_at = datetime('now') WHERE account_id = ?2",
                                 value, account_id),
                      "Failed to update account value");
}

Status delete_manual_account(std::string_view account_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // The two deletes share one transaction so that an account is not left stripped of its history,
  // nor history left without its account, when one of them fails.
  return in_transaction(db, "Failed to commit account deletion", [&]() -> Status {
    Status status =
        exec_bound(db, "DELETE FROM manual_account_history WHERE account_id = ?1", account_id);
    if (!status) return with_context(status, "Failed to delete account history");
    return with_context(
        exec_bound(db, "DELETE FROM manual_accounts WHERE account_id = ?1", account_id),
        "Failed to delete manual account");
  });
}

std::vector<json::Value> list_manual_accounts() {
  const std::string sql =
      fmt::format("SELECT {} FROM manual_accounts ORDER BY name", MANUAL_ACCOUNT_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows(stmt, read_manual_account_row);
}

// An account without entries and an unknown account_id both match no rows, so the result does not
// tell them apart.
std::vector<json::Value> get_manual_account_history(std::string_view account_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM manual_account_history WHERE account_id = ?1 ORDER BY effective_date DESC",
      MANUAL_ACCOUNT_HISTORY_COLUMNS);
  auto guard = lock_cache_db();
  return collect_rows_with_key(guard.db(), sql, account_id, read_manual_account_history_row);
}

std::unordered_map<std::string, std::vector<json::Value>> get_manual_account_history_by_account() {
  const std::string sql = all_history_sql();
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  std::unordered_map<std::string, std::vector<json::Value>> by_account;
  for_each_row(stmt, read_manual_account_history_row, [&by_account](json::Value&& entry) {
    // Rows arrive newest first across all accounts and are appended, so each account's list is
    // newest first too: A in March, B in February, A in January gives A [March, January] and B
    // [February]. The key is read before push_back moves the entry away. An account without
    // history gets no key.
    by_account[json::get_string(entry, "account_id")].push_back(std::move(entry));
  });
  return by_account;
}

// `visit` runs with the store lock held, so a slow callback holds up other users of the store.
void visit_manual_account_history(const std::function<void(const ManualAccountHistoryView&)>& visit) {
  const std::string sql = all_history_sql();
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  // One entry is reused for every row, so a visitor must copy whatever it wants to keep past its
  // call.
  ManualAccountHistoryView entry;
  visit_rows(stmt, [&](const Row& row) {
    // A row that fails to read is logged and passed over before `visit`, which therefore does not
    // see a half-filled entry, and the walk is not ended by it.
    if (Status read = read_manual_account_history_entry(row, entry); !read) {
      log_skipped_row(read.error());
      return;
    }
    visit(entry);
  });
}

}  // namespace kiru::store
