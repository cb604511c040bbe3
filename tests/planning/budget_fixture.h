// A scratch HOME per budget test: the store is seeded through its own API in this
// process and the real program answers the commands with `kiru invoke`.
#pragma once
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "store/accounts.h"
#include "store/budgets.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "support/scratch_home.h"

namespace kiru::planning::testing {

class BudgetTest : public test::ScratchHomeTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    test::ScratchHomeTest::SetUp();
  }

  // Runs SQL on the store's own connection.
  static void exec(std::string_view sql) {
    auto guard = store::lock_cache_db();
    auto status = guard.db().exec(sql);
    ASSERT_TRUE(status) << status.error() << "\n" << sql;
  }

  // A checking account "chk" and a credit card "cc".
  static void store_accounts() {
    store::save_cached_accounts({json::Value{{"id", "chk"}, {"type", "depository"}, {"subtype", "checking"}},
                                 json::Value{{"id", "cc"}, {"type", "credit"}}});
  }

  // A posted card payment classified as `category` (none when empty).
  static void store_tx(const std::string& id, const std::string& account, const std::string& amount,
                       const std::string& date, const std::string& category,
                       const std::string& status = "posted") {
    store::CachedTransaction t;
    t.id = id;
    t.account_id = account;
    t.amount = amount;
    t.date = date;
    t.description = "SHOP " + id;
    t.category = "general";
    t.status = status;
    t.tx_type = "card_payment";
    store::upsert_transactions({t});
    if (!category.empty()) store::save_tx_intelligence({{id, "expense", "", category, ""}});
  }

  static json::Value item(const std::string& name, double budgeted,
                          const std::string& mode = "carry_positive") {
    return {{"category", name}, {"budgeted", budgeted}, {"rollover_mode", mode}};
  }

  json::Value set(const std::string& month, const json::Value& categories) const {
    return resolved("budget_month_set", {{"month", month}, {"categories_json", categories}});
  }
  json::Value view(const std::string& month) const {
    return resolved("budget_month_get", {{"month", month}})["data"];
  }
  json::Value close(const std::string& month, const json::Value& mode) const {
    return resolved("budget_month_close", {{"month", month}, {"close_mode_json", mode}});
  }
  json::Value rollover(const std::string& command, const std::string& from,
                       const std::string& to) const {
    return resolved(command, {{"from_month", from}, {"to_month", to}});
  }

  // The rejection text: the last line of standard error.
  std::string rejected(const std::string& command, const json::Value& args) const {
    test::RunResult r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    if (!r.err.empty() && r.err.back() == '\n') r.err.pop_back();
    const size_t cut = r.err.rfind('\n');
    return cut == std::string::npos ? r.err : r.err.substr(cut + 1);
  }

  // "category budgeted spent mode rollover_amount" of each category of the month
  // as stored, by name.
  static std::vector<std::string> stored_categories(const std::string& month) {
    const auto stored = store::get_budget_month(month);
    if (!stored) return {"no month " + month};
    std::vector<std::string> out;
    for (const json::Value& c : stored->at("categories")) {
      out.push_back(fmt::format("{} {} {} {} {}", json::get_string(c, "category"),
                                c["budgeted"].dump(), c["spent"].dump(),
                                json::get_string(c, "rollover_mode"), c["rollover_amount"].dump()));
    }
    return out;
  }
  // "rollover_in rollover_out closed|open" of the stored month, "none" without a row.
  static std::string stored_month(const std::string& month) {
    const auto stored = store::get_budget_month(month);
    if (!stored) return "none";
    const json::Value& info = stored->at("month_info");
    return fmt::format("{} {} {}", info["rollover_in"].dump(), info["rollover_out"].dump(),
                       json::get_bool(info, "closed") ? "closed" : "open");
  }
};

}  // namespace kiru::planning::testing
