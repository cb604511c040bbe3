// A scratch HOME per test with the clock fixed and TZ at UTC: the store opens a
// new database there, seeded through its own API, and `kiru invoke` runs on it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/time.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/env.h"
#include "support/scratch_home.h"
#include "support/store_column.h"
#include "support/clock.h"

namespace kiru::analytics::testing {

class AnalyticsStoreTest : public test::ScratchHomeTest {
 protected:
  // Noon UTC of the day.
  void set_today(int y, unsigned m, unsigned d) {
    clock_.set(time::SysTime{date::sys_days{date::year{y} / m / d} + std::chrono::hours(12)});
  }
  test::FixedClock clock_{test::day_at("2025-05-31")};

  static void exec(std::string_view sql) {
    auto guard = store::lock_cache_db();
    auto status = guard.db().exec(sql);
    ASSERT_TRUE(status) << status.error() << "\n" << sql;
  }

  static std::vector<std::string> column(std::string_view sql) { return test::column(sql); }

  // A posted card payment; classified as `category` (with `kind` as its flow
  // type) unless `category` is empty.
  static store::CachedTransaction stored_tx(std::string id, std::string date, std::string amount,
                                            std::string category = "", std::string kind = "expense",
                                            std::string counterparty = "") {
    store::CachedTransaction t;
    t.id = id;
    t.account_id = "acc_1";
    t.amount = std::move(amount);
    t.date = std::move(date);
    t.description = "CARD PURCHASE";
    t.counterparty = std::move(counterparty);
    t.category = "general";
    t.status = "posted";
    t.tx_type = "card_payment";
    store::upsert_transactions({t});
    if (!category.empty()) store::save_tx_intelligence({{id, std::move(kind), "", category, ""}});
    return t;
  }

  test::EnvChanges invoke_env() const override { return {{"TZ", "UTC"}}; }

  // The rejection text: the last line of standard error, without its line feed.
  std::string rejected(const std::string& command, const json::Value& args) const {
    auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    const size_t cut = r.err.rfind('\n');
    return cut == std::string::npos ? r.err : r.err.substr(cut + 1);
  }

 private:
  test::EnvVar tz_{"TZ", "UTC"};
};

}  // namespace kiru::analytics::testing
