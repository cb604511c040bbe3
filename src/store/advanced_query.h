// The filtered transaction search behind the advanced query, the filter-driven
// bulk edits and the CSV export. Every filter value travels as a bound
// parameter; the statement text is made only from fixed fragments. Thread-safe:
// the search runs under the store lock.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace kiru::store {

inline constexpr size_t ADVANCED_QUERY_LIMIT = 10000;

// The statement and its parameters, bound as text to ?1, ?2, ... in order.
struct AdvancedQuery {
  std::string sql;
  std::vector<std::string> params;
};

// Turns a filter object into the statement. Keys (each optional; one of another
// JSON type adds no condition): date_from, date_to, account_id, merchant,
// category (strings); min_amount, max_amount (numbers); excluded (boolean).
// A filter that is not an object adds no condition. Rows come newest date
// first, at most `limit` of them (none: every match).
AdvancedQuery build_advanced_query(const json::Value& filter,
                                   std::optional<size_t> limit = ADVANCED_QUERY_LIMIT);

// The matching transactions as JSON rows (see read_advanced_transaction_row),
// newest date first, at most ADVANCED_QUERY_LIMIT. Unreadable rows are skipped;
// a damaged database file throws StoreError.
std::vector<json::Value> query_transactions_advanced(const json::Value& filter);

// Every matching row, newest date first and without the cap, handed to `visit`
// one at a time under the store lock (so `visit` must not call the store).
// Unreadable rows are skipped; a damaged database file throws StoreError.
void visit_transactions_matching(const json::Value& filter,
                                 const std::function<void(const json::Value&)>& visit);

}  // namespace kiru::store
