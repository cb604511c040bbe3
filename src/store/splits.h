// The split lines of transactions: replace all lines of one transaction at once,
// clear them, and read them back. The store checks neither the sum of the lines
// nor that the transaction exists. Thread-safe: each call is one locked operation.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// One line handed to WriteBatch::replace_tx_splits; the caller gives each a fresh id and
// numbers the lines 1, 2, 3 … in the user's order.
struct SplitLine {
  std::string split_id;
  int32_t line_no = 0;
  double amount = 0.0;  // same sign convention as the transaction's amount
  std::string category;
  std::string subcategory;
  std::string memo;
};

// The TransactionSplit objects of `tx_id` ordered by line_no (see read_split_row).
// Unreadable rows are skipped; a damaged database file throws StoreError.
std::vector<json::Value> get_tx_splits(std::string_view tx_id);

// Every split line, grouped by transaction id, each list in line order. Objects
// have split_id, line_no, amount, category, subcategory, memo (no tx_id).
std::unordered_map<std::string, std::vector<json::Value>> get_all_tx_splits();

}  // namespace kiru::store
