// A scratch HOME per test (tests/support), so the store opens a new database and
// the payee cache reads a new data directory.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "categorize/payee_cache.h"
#include "platform/data_dir.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::categorize::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class CategorizeTest : public test::ScratchHomeTest {
 protected:
  // Created on first use, as the program does.
  fs::path data_dir() const { return platform::user_data_dir(); }

  // Runs SQL on the store's own connection.
  static void exec(std::string_view sql) {
    auto guard = store::lock_cache_db();
    auto status = guard.db().exec(sql);
    ASSERT_TRUE(status) << status.error() << "\n" << sql;
  }

  static store::CachedTransaction tx(std::string id, std::string date, std::string description,
                                     std::string counterparty = "", std::string amount = "-10.00") {
    store::CachedTransaction t;
    t.id = std::move(id);
    t.account_id = "acc_1";
    t.amount = std::move(amount);
    t.date = std::move(date);
    t.description = std::move(description);
    t.counterparty = std::move(counterparty);
    t.category = "general";
    t.status = "posted";
    t.tx_type = "card_payment";
    return t;
  }

  // Stores the transactions, each classified as `category` unless that is empty.
  static void store_transactions(const std::vector<store::CachedTransaction>& txs,
                                 const std::string& category) {
    store::upsert_transactions(txs);
    if (category.empty()) return;
    std::vector<store::TxIntelligence> rows;
    for (const auto& t : txs) rows.push_back({t.id, "expense", "", category, ""});
    store::save_tx_intelligence(rows);
  }
};

}  // namespace kiru::categorize::testing
