// The transaction rows of the dashboards: the live dashboard's rows from bank
// records with the categories and merchant names it settled, and the conversion
// of a stored transaction into a bank record. Stateless; safe from any thread.
#pragma once
#include <string>
#include <unordered_map>
#include <vector>

#include "bank/paging.h"
#include "common/json.h"
#include "store/transactions.h"

namespace kiru::bank {

using TxTextMap = std::unordered_map<std::string, std::string>;

// One row per record, in list order, every value a text: `id`, `amount`, `date`,
// `description`, `status`, `account_id`, `counterparty_name`, `category` (the
// map's non-empty text, else "Uncategorized") and `merchant_display_name` only
// when `display_names` holds the id. The record's own category and type stay out.
std::vector<json::Value> build_dashboard_transaction_rows(const std::vector<BankTransaction>& txs,
                                                          const TxTextMap& categories,
                                                          const TxTextMap& display_names);

// The stored row as a bank record: its intelligence category as `category`, its
// counterparty as `counterparty_name`, its transaction type as `type`; exclusion,
// merchant override and source are dropped.
BankTransaction bank_transaction_from_cached(const store::CachedTransaction& row);

}  // namespace kiru::bank
