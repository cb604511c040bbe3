#include "bank/cached_dashboard.h"

#include <string>
#include <vector>

#include "analytics/flow.h"
#include "bank/ordering.h"
#include "common/log.h"
#include "store/accounts.h"
#include "store/cached_transactions.h"
#include "store/intelligence.h"
#include "store/transactions.h"

#define LOG_TARGET "kiru::bank::cached_dashboard"

namespace kiru::bank {

Result<json::Value> load_cached_dashboard() {
  std::vector<json::Value> accounts = store::get_cached_accounts();
  if (accounts.empty()) return fail(std::string(NO_CACHE));
  return cached_dashboard_of(std::move(accounts));
}

json::Value cached_dashboard_of(std::vector<json::Value> accounts) {
  std::vector<std::string> ids;
  for (const json::Value& a : accounts) {
    if (auto id = json::opt_string(a, "id")) ids.push_back(std::move(*id));
  }
  const store::TxIntelligenceMap intel = store::get_tx_intelligence_map();
  std::vector<store::CachedTransaction> txs;
  for (const std::string& id : ids) {
    std::vector<store::CachedTransaction> rows = store::get_account_transactions(id);
    if (txs.empty()) {
      txs = std::move(rows);
    } else {
      txs.insert(txs.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
  }
  {
    store::PostedSet posted;
    store::collect_posted_dedup_keys(txs, posted);
    store::drop_pending_with_posted_twin(txs, posted);
  }

  std::vector<json::Value> rows;
  rows.reserve(txs.size());
  for (const store::CachedTransaction& tx : txs) {
    std::string id = tx.id.str();
    std::string category = analytics::tx_intel_category(intel, id);
    json::Value row = json::Value::object();
    auto& members = row.get_ref<json::Value::object_t&>();
    members.emplace("id", std::move(id));
    members.emplace("amount", tx.amount.str());
    members.emplace("date", tx.date.str());
    members.emplace("description", tx.description.str());
    members.emplace("category", std::move(category));
    members.emplace("status", tx.status.str());
    members.emplace("account_id", tx.account_id.str());
    rows.push_back(std::move(row));
  }
  sort_dashboard_transactions_by_date(rows);
  log::info(LOG_TARGET, "[Teller] cached dashboard: {} accounts, {} transactions", accounts.size(),
            rows.size());

  json::Value account_list = json::Value::array();
  for (json::Value& a : accounts) account_list.push_back(std::move(a));
  json::Value row_list = json::Value::array();
  for (json::Value& r : rows) row_list.push_back(std::move(r));
  return json::Value{{"accounts", std::move(account_list)},
                     {"from_cache", true},
                     {"transactions", std::move(row_list)}};
}

Result<json::Value> teller_get_dashboard_cached() { return load_cached_dashboard(); }

}  // namespace kiru::bank

#undef LOG_TARGET
