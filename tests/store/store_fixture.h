// A scratch HOME per test, so the store opens a new "teller_cache.db".
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "store/connection.h"
#include "store/rows.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::store::testing {

class StoreTest : public test::ScratchHomeTest {
 protected:
  // Runs SQL on the store's own connection.
  void exec(std::string_view sql) {
    auto guard = lock_cache_db();
    auto status = guard.db().exec(sql);
    ASSERT_TRUE(status) << status.error() << "\n" << sql;
  }

  // The first column of the first row as text, "" when there is none.
  std::string query_text(std::string_view sql) {
    auto guard = lock_cache_db();
    auto stmt = guard.db().prepare(sql);
    if (!stmt) return "prepare failed: " + stmt.error();
    auto stepped = stmt->step();
    if (!stepped || !*stepped) return "";
    auto value = stmt->row().opt_text(0);
    return value && *value ? **value : "";
  }

  static CachedTransaction tx(std::string id, std::string account, std::string amount,
                              std::string date, std::string description = "SHOP") {
    CachedTransaction t;
    t.id = std::move(id);
    t.account_id = std::move(account);
    t.amount = std::move(amount);
    t.date = std::move(date);
    t.description = std::move(description);
    t.category = "general";
    t.status = "posted";
    t.tx_type = "card_payment";
    return t;
  }
};

}  // namespace kiru::store::testing
