// Shared set-up of the dashboard tests: a fake bank, stored transactions, a merchant
// the store knows ("ZORBLEFROB", display name "Zorblefrob") and small store reads.
#pragma once
#include <string>
#include <vector>

#include "analytics/name_cleaning.h"
#include "bank/records.h"
#include "bank_fixture.h"
#include "merchants/merchant_store.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/transactions.h"

namespace kiru::bank::testing {

inline TellerAccount dash_account(std::string id, std::string type = "depository") {
  return TellerAccount{.id = id,
                       .name = "Account " + id,
                       .last_four = "4" + id,
                       .type = std::move(type),
                       .subtype = "checking",
                       .institution = "Own " + id};
}

inline store::CachedTransaction stored_tx(std::string id, std::string account, std::string amount,
                                          std::string date, std::string description = "QQXJ VVZK",
                                          std::string status = "posted") {
  store::CachedTransaction t;
  t.id = id;
  t.account_id = account;
  t.amount = amount;
  t.date = date;
  t.description = description;
  t.category = "bank";
  t.counterparty = "";
  t.tx_type = "card_payment";
  t.status = status;
  return t;
}

// A bank transaction element with the given description and status.
inline json::Value dash_element(std::string id, std::string amount, std::string date,
                                std::string description, std::string status = "posted") {
  json::Value e = bank_element(std::move(id), std::move(amount), std::move(date));
  e["description"] = std::move(description);
  e["status"] = std::move(status);
  e["details"] = {{"category", "dining"}, {"counterparty", {{"name", ""}}}};
  return e;
}

inline void add_test_merchant() {
  merchants::MerchantProfile p;
  p.merchant_name = "Zorblefrob";
  p.merchant_type = "cafe";
  p.display_category = "Food & Dining";
  p.display_name = "Zorblefrob";
  merchants::append_merchant_profiles({{analytics::normalize_merchant_name("ZORBLEFROB"), p}});
}

// One integer (or 0) from a query without parameters.
inline int64_t store_count(const std::string& sql) {
  auto guard = store::lock_cache_db();
  auto stmt = guard.db().prepare(sql);
  if (!stmt) return -1;
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return -1;
  return stmt->row().i64(0).value_or(-1);
}

inline void store_exec(const std::string& sql) {
  auto guard = store::lock_cache_db();
  ASSERT_TRUE(guard.db().exec(sql)) << sql;
}

// The keys of a JSON object in order.
inline std::vector<std::string> keys_of(const json::Value& obj) {
  std::vector<std::string> out;
  for (auto it = obj.begin(); it != obj.end(); ++it) out.push_back(it.key());
  return out;
}

}  // namespace kiru::bank::testing
