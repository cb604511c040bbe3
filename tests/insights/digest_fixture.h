// Small builders for the insights tests: transactions, intelligence rows and
// accounts, the clock fixed at noon UTC on 15 March 2026.
#pragma once
#include <string>
#include <vector>

#include "common/json.h"
#include "common/time.h"
#include "store/intelligence.h"
#include "store/transactions.h"

namespace kiru::insights::testing {

inline time::SysTime march_15_2026() { return *time::parse_rfc3339("2026-03-15T12:00:00Z"); }

// One transaction; the row category doubles as its intelligence category.
struct Tx {
  std::string date;
  std::string description;
  std::string amount;
  std::string category = "Shopping";
};

struct DigestInput {
  std::vector<store::CachedTransaction> txs;
  store::TxIntelligenceMap intel;
  std::vector<json::Value> accounts;
};

// Ids "t0", "t1", ... in list order (keep the list newest first, as the store
// gives it).
inline DigestInput digest_input(const std::vector<Tx>& list, std::vector<json::Value> accounts = {}) {
  DigestInput in;
  in.accounts = std::move(accounts);
  for (size_t i = 0; i < list.size(); ++i) {
    store::CachedTransaction t;
    t.id = "t" + std::to_string(i);
    t.account_id = "acc_1";
    t.date = list[i].date;
    t.description = list[i].description;
    t.amount = list[i].amount;
    t.category = list[i].category;
    t.status = "posted";
    in.txs.push_back(t);
    in.intel[std::string(t.id)] = {"expense", "", list[i].category, ""};
  }
  return in;
}

inline json::Value account(std::string type, std::string subtype, std::string name, json::Value available,
                           json::Value ledger) {
  return json::Value{{"type", type},
                     {"subtype", subtype},
                     {"name", name},
                     {"balance_available", available},
                     {"balance_ledger", ledger}};
}

}  // namespace kiru::insights::testing
