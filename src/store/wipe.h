// Bulk removal: the purge of a set of bank accounts when a bank connection is
// removed, and the wipe of every user table when another user signs in. Both
// also drop the cached analysis results. Thread-safe: each operation takes the
// store lock for its whole duration.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

class Db;  // the statement layer (db.h), the store's own

// Rows deleted by one purge, per table.
struct PurgeReport {
  uint64_t accounts = 0;               // cached_accounts
  uint64_t transactions = 0;
  uint64_t balance_history = 0;
  uint64_t intelligence = 0;           // transaction_intelligence
  uint64_t edits = 0;                  // transaction_edits
  uint64_t splits = 0;                 // transaction_splits
  uint64_t tag_map = 0;                // transaction_tag_map
  uint64_t notes = 0;                  // transaction_notes
  uint64_t global_caches_cleared = 0;  // the six cache tables together

  bool operator==(const PurgeReport&) const = default;
};

// The report with its fields in declared order.
json::Ordered to_json(const PurgeReport& report);

// Deletes every row the store holds about the listed accounts (their
// transactions and what hangs off them, balance history, cached account rows)
// and clears the global caches, all in one transaction: on any failure nothing
// changes and the error names the step and the account ("Failed to purge notes
// for acc_1: {}"). An empty list only clears the global caches.
Result<PurgeReport> purge_account_data(const std::vector<std::string>& account_ids);

// Empties the six cached-result tables and gives the number of rows deleted,
// or "Failed to clear {table}: {}" at the first failure. Takes no lock: `db`
// must be the connection of an operation that holds it.
Result<uint64_t> clear_global_caches(Db& db);

// The 27 tables the wipe empties, in the order it empties them. The merchant
// logo cache and the category rules are not among them.
const std::vector<std::string_view>& user_tables();

struct WipeReport {
  // Tables that may still hold rows, in wipe order; empty when the wipe is complete.
  std::vector<std::string> failed_tables;

  bool complete() const { return failed_tables.empty(); }
};

// Empties the user tables in one transaction. A table whose deletion fails is
// logged ("[ZurivoVirid] wipe failed for {table}: {}"), keeps its rows and is
// named in the report while the other tables are still emptied; when the
// transaction itself cannot begin, commit or survive a failure, nothing is
// emptied and every table is named. Callers must treat an incomplete wipe as
// one that left the previous user's data behind.
WipeReport wipe_all_user_tables();

}  // namespace kiru::store
