// Manual accounts (assets and liabilities kept by hand) and their dated value
// history. The store checks nothing beyond the schema. Thread-safe: each call
// is one locked operation.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// One value-history entry as read: its texts point into the row and are valid
// only during the call it is handed to.
struct ManualAccountHistoryView {
  std::string_view id;
  std::string_view account_id;
  double value = 0.0;
  std::string_view effective_date;
  std::string_view source;
};

// Inserts the account or replaces every column but created_at. Keys:
// account_id, name, institution, notes (text, else ""), account_kind (else
// "asset_cash"), current_value (any number, else 0), currency (else "USD"),
// valuation_source (else "manual"). Writes no history entry. Error: "Failed to
// upsert manual account: {}".
Status upsert_manual_account(const json::Value& account);

// Adds a "manual" history entry, then makes `value` the account's current
// value (whatever the entry's date). No transaction: on "Failed to update
// account value: {}" the entry stays; "Failed to add account history: {}"
// writes nothing. An unknown account id is no error.
Status add_manual_account_value(std::string_view id, std::string_view account_id, double value,
                                std::string_view effective_date);

// Deletes the account and its history in one transaction. Errors, all rolled
// back: "Failed to begin transaction: {}", "Failed to delete account history:
// {}", "Failed to delete manual account: {}", "Failed to commit account
// deletion: {}".
Status delete_manual_account(std::string_view account_id);

// ManualAccount objects ordered by name (byte order). Readers skip unreadable
// rows; a damaged database file throws StoreError.
std::vector<json::Value> list_manual_accounts();

// History entries (see read_manual_account_history_row) of one account, or of
// all grouped by account id, newest effective_date first.
std::vector<json::Value> get_manual_account_history(std::string_view account_id);
std::unordered_map<std::string, std::vector<json::Value>> get_manual_account_history_by_account();
// Hands every entry to `visit`, the same rows in the same order as the grouped
// read, without keeping them: for writers of the whole list. The store stays
// held meanwhile, so `visit` must not call it.
void visit_manual_account_history(const std::function<void(const ManualAccountHistoryView&)>& visit);

}  // namespace kiru::store
