// Stored bank and imported transactions: the upsert that keeps the user's own
// columns, the exclusion and merchant-override marks, the readers and the
// transaction fingerprint that keys the cached analysis results. Thread-safe:
// every operation takes the store lock for its whole duration.
//
// The readers and the upsert have no error result: a damaged or inaccessible
// database file throws StoreError (db.h); unreadable rows are skipped with a
// warning.
#pragma once
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/compact_string.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// One stored transaction. On write `category` is the bank's own category; on
// read it is the classified category ("Uncategorized" when there is none), so a
// record written and read back changes its category. `excluded`,
// `merchant_override` and `source_type` are read only; the upsert ignores them.
// Fields are compact strings: whole reads hold many of these records at once.
struct CachedTransaction {
  CompactString id;
  CompactString account_id;
  CompactString amount;  // signed decimal text, never parsed here
  CompactString date;    // "YYYY-MM-DD"
  CompactString description;
  CompactString category;
  CompactString counterparty;
  CompactString tx_type;
  CompactString status;
  bool excluded = false;
  CompactString merchant_override;
  CompactString source_type;

  bool operator==(const CachedTransaction&) const = default;
};

// The record with its fields in declared order.
json::Ordered to_json(const CachedTransaction& tx);
// The record as that JSON text, so a failing test prints rows, not bytes.
void PrintTo(const CachedTransaction& tx, std::ostream* os);

// Inserts each record in list order, or updates the bank columns of an existing
// row, keeping its exclusion, merchant override, source and import job. Each row
// commits on its own; a failed row is logged and the others are still written.
void upsert_transactions(const std::vector<CachedTransaction>& rows);

// All transactions / one account's transactions, newest date first (rows of one
// date in no defined order).
std::vector<CachedTransaction> get_all_cached_transactions();
// The transaction with `id` (a keyed read of one row), or nullopt when there is none.
std::optional<CachedTransaction> get_cached_transaction(std::string_view id);
std::vector<CachedTransaction> get_account_transactions(std::string_view account_id);
// The transactions whose date text d has `first` <= d < `end` (byte order, over
// the date index), newest first.
std::vector<CachedTransaction> get_transactions_dated_between(std::string_view first,
                                                              std::string_view end);
// Transaction id -> the bank's own category (the column as written by the bank
// sync or an import), for the transactions whose column is not empty.
std::unordered_map<std::string, std::string> get_bank_categories();
// The ids of one account's stored transactions.
std::unordered_set<std::string> get_account_tx_ids(std::string_view account_id);

// 64 lower-case hex digits of SHA-256 over "count|latest date|amounts of the 500
// smallest ids|ten newest ids". Changes when rows are added or removed, when the
// latest date or the ten newest ids change, or an amount among the first 500 ids
// changes; not with exclusions, overrides, categories, descriptions or statuses.
// Empty (logged) when the table cannot be read: a cache miss for every caller.
std::string compute_tx_fingerprint();

}  // namespace kiru::store
