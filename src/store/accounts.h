// The last known bank accounts (for dashboards that do not ask the bank) and
// their daily balance history, one row per account and local calendar day, the
// source of the net-worth series. Thread-safe: every operation takes the store
// lock for its whole duration. Readers and writers have no error result: a
// damaged or inaccessible database file throws StoreError (db.h).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace kiru::store {

// Account objects carry `id`, `name`, `last_four`, `type`, `subtype`,
// `institution`, `enrollment_id` (texts; anything else counts as "") and
// `balance_available`, `balance_ledger`; other members are ignored. A balance
// is stored as text: JSON text verbatim, a JSON number as the shortest plain
// decimal that reads back to the same double (250 and 250.0 give "250"),
// anything else (absent, null, booleans, arrays, objects) as NULL.

// Replaces the cached row of each account, in list order (an account without a
// text id is stored under ""). Each row commits on its own; a failed row is
// passed over. Accounts missing from the list are kept.
void save_cached_accounts(const std::vector<json::Value>& accounts);

// CachedAccount objects: `id`, `name`, `last_four`, `type`, `subtype`,
// `institution`, `enrollment_id` and the balances (text or null). All rows in
// the table's own order, or those of one enrollment. Unreadable rows are skipped
// with a warning.
std::vector<json::Value> get_cached_accounts();
std::vector<json::Value> get_cached_accounts_for_enrollment(std::string_view enrollment_id);

// Writes today's (local date) balance row of each account with a non-empty text
// id and at least one balance, replacing an earlier row of the same day.
void record_balance_snapshots(const std::vector<json::Value>& accounts);

// Rebuilds the ledger balance of the `days` dates before today for an account
// that has no history before today, walking back from `current_balance` through
// the account's stored transactions (liability types "credit", "loan" and
// "line_of_credit" add a day's sum, every other type takes it back out). Only
// missing rows are written; today's row is written when absent. Does nothing
// when `days` < 1, `account_id` is empty, or the window would start before the
// year 1.
void backfill_balance_history(std::string_view account_id, std::string_view account_type,
                              double current_balance, int64_t days);

}  // namespace kiru::store
