#include "bank/dashboard_rows.h"

#include "analytics/flow.h"

namespace kiru::bank {

std::vector<json::Value> build_dashboard_transaction_rows(const std::vector<BankTransaction>& txs,
                                                          const TxTextMap& categories,
                                                          const TxTextMap& display_names) {
  std::vector<json::Value> rows;
  rows.reserve(txs.size());
  for (const BankTransaction& tx : txs) {
    // Members put straight into the object: far cheaper than an initialiser list.
    json::Value row = json::Value::object();
    auto& members = row.get_ref<json::Value::object_t&>();
    members.emplace("id", tx.id);
    members.emplace("amount", tx.amount);
    members.emplace("date", tx.date);
    members.emplace("description", tx.description);
    members.emplace("category", analytics::category_for_tx(categories, tx.id));
    members.emplace("status", tx.status);
    members.emplace("account_id", tx.account_id);
    members.emplace("counterparty_name", tx.counterparty_name);
    if (auto it = display_names.find(tx.id); it != display_names.end()) {
      members.emplace("merchant_display_name", it->second);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

BankTransaction bank_transaction_from_cached(const store::CachedTransaction& row) {
  return BankTransaction{.id = row.id.str(),
                         .amount = row.amount.str(),
                         .date = row.date.str(),
                         .description = row.description.str(),
                         .category = row.category.str(),
                         .counterparty_name = row.counterparty.str(),
                         .type = row.tx_type.str(),
                         .status = row.status.str(),
                         .account_id = row.account_id.str()};
}

}  // namespace kiru::bank
