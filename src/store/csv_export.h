// The CSV text of the transactions export: the filtered transactions with their
// classified category, tags, note and split flag. Thread-safe: the transaction
// search and the three bulk reads each take the store lock on their own, so the
// text is not one snapshot.
#pragma once
#include <string>
#include <string_view>

#include "common/json.h"

namespace kiru::store {

// The header line, ended by its line feed (150 bytes).
inline constexpr std::string_view TRANSACTIONS_CSV_HEADER =
    "export_version,id,date,description,counterparty,amount,category,subcategory,account_id,"
    "tx_type,status,excluded,merchant_override,tags,note,has_splits\n";

// The header, then one line per transaction matching `filter` (the keys of
// query_transactions_advanced), newest first, every one of them (the page's
// query stops at ADVANCED_QUERY_LIMIT; an export does not). Lines end with a
// line feed; text fields are quoted with inner quotes doubled; amount, excluded
// and has_splits are bare. Reports no failure of its own; a damaged database
// file throws StoreError.
std::string build_transactions_export_csv(const json::Value& filter);

}  // namespace kiru::store
