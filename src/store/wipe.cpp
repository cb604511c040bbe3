/*
 * Deletes stored data at two scopes: chosen accounts with the rows that depend on them, or the
 * full list of user tables. Both entry points take the store lock themselves, while
 * clear_global_caches works on the caller's connection and so joins a transaction already open
 * there. The account purge is all or nothing and adds up deleted rows in a PurgeReport as its
 * steps run. The full wipe tolerates a table that fails, commits the rest and names the failures
 * in its WipeReport instead of returning an error.
 */
#include "store/wipe.h"

#include <array>

#include "common/log.h"
#include "store/connection.h"
#include "store/sql_helpers.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::store::wipe"

namespace kiru::store {
namespace {

// In the order clear_global_caches empties them.
constexpr std::array<std::string_view, 6> GLOBAL_CACHE_TABLES = {
    "cached_insights",       "cached_analysis",       "classified_snapshot",
    "cached_financial_plan", "financial_snapshot_v2", "cashflow_sankey_cache",
};

// One account's purge step: the statement and the message of its failure.
struct PurgeStep {
  // Takes the account id as ?1, its one parameter.
  std::string_view sql;
  std::string_view what;
  uint64_t PurgeReport::*count;
};

// Joined to the preceding string literal at compile time, so the leading space keeps the table
// name apart from WHERE.
#define OF_ACCOUNT_TXNS " WHERE tx_id IN (SELECT id FROM transactions WHERE account_id = ?1)"

// Dependants first: they find the account's transactions through `transactions`.
constexpr std::array<PurgeStep, 8> PURGE_STEPS = {{
    {"DELETE FROM transaction_intelligence" OF_ACCOUNT_TXNS, "intelligence", &PurgeReport::intelligence},
    {"DELETE FROM transaction_edits" OF_ACCOUNT_TXNS, "edits", &PurgeReport::edits},
    {"DELETE FROM transaction_splits" OF_ACCOUNT_TXNS, "splits", &PurgeReport::splits},
    {"DELETE FROM transaction_tag_map" OF_ACCOUNT_TXNS, "tag map", &PurgeReport::tag_map},
    {"DELETE FROM transaction_notes" OF_ACCOUNT_TXNS, "notes", &PurgeReport::notes},
    {"DELETE FROM transactions WHERE account_id = ?1", "transactions", &PurgeReport::transactions},
    {"DELETE FROM balance_history WHERE account_id = ?1", "balance history", &PurgeReport::balance_history},
    {"DELETE FROM cached_accounts WHERE id = ?1", "cached_accounts", &PurgeReport::accounts},
}};
#undef OF_ACCOUNT_TXNS

// Deleting nothing is a success with count 0. The count is read straight after the run because
// changes() reports on the latest completed write of the connection.
Result<int64_t> run_counted(Db& db, std::string_view sql, std::string_view account_id) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  Status status = stmt->bind_text(1, account_id);
  if (status) status = stmt->run();
  if (!status) return fail(status.error());
  return db.changes();
}

}  // namespace

json::Ordered to_json(const PurgeReport& report) {
  json::Ordered out = json::Ordered::object();
  out["accounts"] = report.accounts;
  out["transactions"] = report.transactions;
  out["balance_history"] = report.balance_history;
  out["intelligence"] = report.intelligence;
  out["edits"] = report.edits;
  out["splits"] = report.splits;
  out["tag_map"] = report.tag_map;
  out["notes"] = report.notes;
  out["global_caches_cleared"] = report.global_caches_cleared;
  return out;
}

// Stops at the first table that fails; whether the earlier deletions survive depends on the
// caller's transaction. Takes no lock, so the caller must hold it.
Result<uint64_t> clear_global_caches(Db& db) {
  uint64_t total = 0;
  for (std::string_view table : GLOBAL_CACHE_TABLES) {
    // SQL parameters cannot stand for table names, so the name is formatted in; it comes from the
    // constant list above.
    Status status = db.exec(fmt::format("DELETE FROM {}", table));
    if (!status) return failf("Failed to clear {}: {}", table, status.error());
    total += static_cast<uint64_t>(db.changes());
  }
  return total;
}

Result<PurgeReport> purge_account_data(const std::vector<std::string>& account_ids) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  PurgeReport report;

  // No accounts means only the caches are emptied, without an explicit transaction; the
  // per-account counts stay as PurgeReport starts them.
  if (account_ids.empty()) {
    auto cleared = clear_global_caches(db);
    if (!cleared) return fail(cleared.error());
    report.global_caches_cleared = *cleared;
    return report;
  }

  // Declared after the guard and so destroyed before it: an early return below rolls back while
  // the lock is still held.
  DeferredTransaction txn(db);
  if (Status begun = txn.begin_immediate(); !begun) {
    return failf("Failed to begin purge transaction: {}", begun.error());
  }
  for (const std::string& id : account_ids) {
    for (const PurgeStep& step : PURGE_STEPS) {
      auto changed = run_counted(db, step.sql, id);
      if (!changed) return failf("Failed to purge {} for {}: {}", step.what, id, changed.error());
      // Adds up over the accounts: two accounts with 3 and 5 transactions give 8. An id listed
      // twice finds nothing left the second time and adds 0.
      report.*step.count += static_cast<uint64_t>(*changed);
    }
  }
  auto cleared = clear_global_caches(db);
  if (!cleared) return fail(cleared.error());
  report.global_caches_cleared = *cleared;
  if (Status committed = txn.commit(); !committed) {
    return failf("Failed to commit purge transaction: {}", committed.error());
  }

  log::info(LOG_TARGET,
            "[ZurivoVirid] purge_account_data: {} accounts, {} txns, {} bal_hist, {} intel, {} edits, "
            "{} splits, {} tags, {} notes, {} global caches",
            report.accounts, report.transactions, report.balance_history, report.intelligence,
            report.edits, report.splits, report.tag_map, report.notes, report.global_caches_cleared);
  return report;
}

// Includes the tables the account purge touches and the global caches. Built on the first call;
// the reference stays valid afterwards.
const std::vector<std::string_view>& user_tables() {
  static const std::vector<std::string_view> tables = {
      "transactions",          "transaction_intelligence", "transaction_edits",
      "transaction_splits",    "transaction_tag_map",      "transaction_notes",
      "tags",                  "manual_accounts",          "manual_account_history",
      "budget_months",         "budget_categories",        "bill_calendar_events",
      "notification_rules",    "notification_events",      "manual_income_sources",
      "import_jobs",           "import_rows_staging",      "financial_snapshot_v2",
      "cashflow_sankey_cache", "household_workspaces",     "household_members",
      "cached_accounts",       "balance_history",          "classified_snapshot",
      "cached_insights",       "cached_financial_plan",    "cached_analysis",
      "merchant_fuzzy_matches",
  };
  return tables;
}

WipeReport wipe_all_user_tables() {
  const auto& tables = user_tables();
  WipeReport report;
  // Replaces the list rather than appending, so tables already recorded as failed are not named
  // twice.
  auto everything_failed = [&] {
    report.failed_tables.assign(tables.begin(), tables.end());
  };
  {
    auto guard = lock_cache_db();
    Db& db = guard.db();
    DeferredTransaction txn(db);
    if (Status begun = txn.begin_immediate(); !begun) {
      log::warn(LOG_TARGET, "[ZurivoVirid] wipe could not begin its transaction: {}", begun.error());
      everything_failed();
    } else {
      bool lost = false;
      for (std::string_view table : tables) {
        Status status = db.exec(fmt::format("DELETE FROM {}", table));
        if (status) continue;
        log::warn(LOG_TARGET, "[ZurivoVirid] wipe failed for {}: {}", table, status.error());
        // A failed DELETE undoes only itself, unless SQLite ended the whole
        // transaction; then the tables emptied so far are back and the rest
        // must not be emptied outside a transaction.
        if (!txn.still_open()) {
          lost = true;
          break;
        }
        // This table keeps its rows while the loop goes on: if only "tags" fails and the commit
        // succeeds, failed_tables holds just "tags".
        report.failed_tables.emplace_back(table);
      }
      if (lost) {
        log::warn(LOG_TARGET, "[ZurivoVirid] wipe rolled back: no table was emptied");
        everything_failed();
      } else if (Status committed = txn.commit(); !committed) {
        // Without the commit no deletion lasts, so every table counts as failed, including those
        // whose DELETE succeeded.
        log::warn(LOG_TARGET, "[ZurivoVirid] wipe commit failed: {}", committed.error());
        everything_failed();
      }
    }
  }
  log::info(LOG_TARGET, "[ZurivoVirid] Wiped {} user tables", tables.size());
  return report;
}

}  // namespace kiru::store

#undef LOG_TARGET
