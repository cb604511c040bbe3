// The live dashboard's variants in-process (balances, categories and their
// write-back, the bills refresh) and the cached dashboard over the store alone.
#include "bank/dashboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "bank/bills_refresh.h"
#include "bank/cached_dashboard.h"
#include "common/log.h"
#include "dashboard_fixture.h"
#include "store/accounts.h"
#include "store/intelligence.h"
#include "store/wipe.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;

// Each test starts with the test merchant added on top of the base setup. The cases below expect a
// row described ZORBLEFROB to come out as Food & Dining because of it, so a test that needs an
// unmatched row must use another description.
class LiveDashboard : public BankHome {
 protected:
  void SetUp() override {
    BankHome::SetUp();
    add_test_merchant();
  }
  // One enrollment with account a1, balance and transaction replies as given.
  void one_account(FakeResponse balance, std::vector<json::Value> fresh = {}) {
    // The one enrollment holds only a1, so these two routes are the replies the tests script. With
    // the default empty `fresh` the transactions reply is an empty JSON array, and the rows in the
    // answer then come from what the test put in the store itself.
    store_bank({enrollment("enr_a", "Bank A", "tok_a", {dash_account("a1")})});
    teller_.server().on("GET", "/accounts/a1/balances", std::move(balance));
    teller_.server().on("GET", "/accounts/a1/transactions",
                        FakeResponse::json(200, json::dump(json::Value(std::move(fresh)))));
  }
  static FakeResponse good_balance() {
    return FakeResponse::json(200, R"({"available":"5.00","ledger":"6.00"})");
  }
  FakeTeller teller_;
};

// A 500 for the balance must not fail the whole load. The account is still listed with both
// balances null, and it is counted once in failed_accounts. With no earlier cached row there is no
// old balance to show, so the balance_stale key is absent rather than false.
TEST_F(LiveDashboard, FailedBalanceWithoutCachedRowKeepsNullBalances) {
  one_account(FakeResponse::text(500, "down"));
  auto answer = load_live_dashboard();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const json::Value& item = (*answer)["accounts"][0];
  EXPECT_TRUE(item["balance_available"].is_null());
  EXPECT_TRUE(item["balance_ledger"].is_null());
  EXPECT_FALSE(item.contains("balance_stale"));
  ASSERT_EQ((*answer)["failed_accounts"].size(), 1u);
  // Stored, though without balances there is nothing to snapshot.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM cached_accounts WHERE balance_ledger IS NULL"), 1);
}

// Both rows share account, amount and description and differ in date and in o1's user override.
// The merchant would give each of them Food & Dining, so o1 staying Travel shows that the user's
// choice comes first.
TEST_F(LiveDashboard, OverrideWinsAndOnlyChangedCategoriesAreWrittenBack) {
  one_account(good_balance());
  store::upsert_transactions({stored_tx("o1", "a1", "-3.00", "2024-02-01", "ZORBLEFROB"),
                              stored_tx("c1", "a1", "-3.00", "2024-02-02", "ZORBLEFROB")});
  ASSERT_TRUE(store::override_tx_category_recorded({"o1"}, "Travel", "", "user"));

  auto categories = [](const json::Value& answer) {
    std::map<std::string, std::string> out;
    for (const json::Value& row : answer["transactions"]) out[row["id"]] = row["category"];
    return out;
  };
  // Keyed by transaction id, so the comparison does not depend on the order of rows in the answer.
  // The same map must hold for all three live loads and the cached one.
  const std::map<std::string, std::string> expected{{"c1", "Food & Dining"}, {"o1", "Travel"}};
  {
    log::Capture logs;
    auto first = load_live_dashboard();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(categories(*first), expected);
    // One category, not two: o1 already has Travel recorded, while c1 has no stored category yet
    // and gains Food & Dining.
    EXPECT_EQ(logs.count("[Teller] dashboard wrote back 1 sign-corrected categories"), 1u);
  }
  auto intel = store::get_tx_intelligence_map();
  EXPECT_EQ(intel["o1"].category, "Travel");
  // The subcategory is compared with itself and so is left open, while the other fields are fixed.
  // If c1 had not been written back, the map lookup would yield an empty record and the comparison
  // would fail.
  EXPECT_EQ(intel["c1"], (store::TxIntelligence{"c1", "expense", "expense", "Food & Dining",
                                                intel["c1"].subcategory}));
  {
    // The first load left the stored categories equal to the computed ones, so nothing is written.
    // The perf line is still expected, which shows that the write-back step ran and found no
    // change.
    log::Capture logs;
    auto second = load_live_dashboard();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(categories(*second), expected);
    EXPECT_FALSE(logs.contains("wrote back"));
    EXPECT_TRUE(logs.contains("[Teller][perf] writeback in "));
  }
  // A category set elsewhere is not shown live and is put right again.
  store::save_tx_intelligence({{"c1", "expense", "", "Shopping", ""}});
  {
    log::Capture logs;
    auto third = load_live_dashboard();
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(categories(*third), expected);
    // Only c1 was set to Shopping, so again one row differs and one is written.
    EXPECT_EQ(logs.count("[Teller] dashboard wrote back 1 sign-corrected categories"), 1u);
  }
  // The cached dashboard shows what the live one wrote back.
  auto cached = load_cached_dashboard();
  ASSERT_TRUE(cached.has_value());
  EXPECT_EQ(categories(*cached), expected);
}

// A row no merchant names and no user set shows what its bank filed it under,
// as the program names it, on both dashboards.
TEST_F(LiveDashboard, BankCategoryShowsWhereNoMerchantOrUserSays) {
  // The three rows each take a different path. The fuel row is shown as Transportation, general
  // says too little and ends as Uncategorized, and z1 gets its category from the merchant.
  json::Value fuel = dash_element("f1", "-40.00", "2024-02-03", "QUIKFILL 2231");
  fuel["details"]["category"] = "fuel";
  json::Value general = dash_element("g1", "-5.00", "2024-02-02", "QQXJ VVZK");
  general["details"]["category"] = "general";
  one_account(good_balance(), {fuel, general, dash_element("z1", "-3.00", "2024-02-01", "ZORBLEFROB")});
  auto answer = load_live_dashboard();
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::map<std::string, std::string> shown;
  for (const json::Value& row : (*answer)["transactions"]) shown[row["id"]] = row["category"];
  EXPECT_EQ(shown, (std::map<std::string, std::string>{
                       {"f1", "Transportation"}, {"g1", "Uncategorized"}, {"z1", "Food & Dining"}}));

  // The update sets the category column directly in the store, with no intelligence row saved for
  // s1. The cached dashboard must therefore turn Gas into Transportation when it reads the row.
  store::upsert_transactions({stored_tx("s1", "a1", "-9.00", "2024-02-04")});
  store_exec("UPDATE transactions SET category = 'Gas' WHERE id = 's1'");
  auto cached = load_cached_dashboard();
  ASSERT_TRUE(cached.has_value());
  // Without this flag the loop would pass even if s1 were missing from the answer, since no row
  // would reach the category check.
  bool listed = false;
  for (const json::Value& row : (*cached)["transactions"]) {
    if (row["id"] != "s1") continue;
    listed = true;
    EXPECT_EQ(row["category"], "Transportation");
  }
  EXPECT_TRUE(listed);
}

// The refresh hook is an extra step of the load. Its error goes to the log as a warning and must
// neither fail the load nor change the answer.
TEST_F(LiveDashboard, FailingBillsRefreshOnlyLogs) {
  one_account(good_balance(), {dash_element("n1", "-4.50", "2024-05-02", "ZORBLEFROB")});
  std::atomic<int> calls = 0;
  set_bills_refresh([&]() -> Result<uint64_t> {
    ++calls;
    return fail("recurring generation failed: disk full");
  });
  log::Capture logs;
  auto with_failure = load_live_dashboard();
  ASSERT_TRUE(with_failure.has_value()) << with_failure.error();
  EXPECT_EQ(calls.load(), 1);
  bool warned = false;
  for (const log::Line& line : logs.lines()) {
    // Level and full text must match on the same line, so the hook's own error has to be carried
    // into the message unchanged.
    warned |= line.level == log::Level::Warn &&
              line.message == "[BillsCalendar] auto refresh during dashboard sync failed: "
                              "recurring generation failed: disk full";
  }
  EXPECT_TRUE(warned);

  set_bills_refresh([&]() -> Result<uint64_t> { return ++calls; });
  auto without = load_live_dashboard();
  ASSERT_TRUE(without.has_value());
  // The whole answers are compared, so a failed refresh may not leave any trace in the JSON, such
  // as an extra key. It also means that loading n1 a second time neither doubles it nor alters it.
  EXPECT_EQ(*without, *with_failure);
  EXPECT_EQ(calls.load(), 2);

  // No enrollments: empty lists, and the refresh still runs.
  ASSERT_TRUE(save_enrollments({}));
  auto empty = load_live_dashboard();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE((*empty)["accounts"].empty());
  EXPECT_EQ(calls.load(), 3);
}

class CachedDashboard : public BankHome {};

// Stored transactions alone do not make a cache: with no cached account the load ends with
// no_cache. Once account zz exists the load succeeds, but t1 belongs to a1 and stays out. The
// transactions must then be an empty array, not null.
TEST_F(CachedDashboard, NeedsACachedAccount) {
  store::upsert_transactions({stored_tx("t1", "a1", "-1.00", "2024-01-01")});
  auto none = load_cached_dashboard();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "no_cache");

  store::save_cached_accounts({json::Value{{"id", "zz"}, {"enrollment_id", "e"}}});
  auto empty = load_cached_dashboard();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)["transactions"], json::Value::array());
  EXPECT_EQ((*empty)["from_cache"], true);
  EXPECT_EQ((*empty)["accounts"].size(), 1u);
}

TEST_F(CachedDashboard, DropsPendingTwinsPerAccountAndShowsSevenKeys) {
  struct Case {
    const char* name;
    const char* posted_account;
    std::vector<std::string> ids;
  };
  for (const Case& c : {Case{"same account", "a1", {"q", "p"}}, Case{"two accounts", "a2", {"q", "p"}}}) {
    SCOPED_TRACE(c.name);
    // Clears the rows of the previous round. The ids p and q are used again, and in the second
    // round q belongs to a2 instead of a1.
    ASSERT_TRUE(store::purge_account_data({"a1", "a2"}));
    store::save_cached_accounts({json::Value{{"id", "a1"}, {"enrollment_id", "e"}},
                                 json::Value{{"id", "a2"}, {"enrollment_id", "e"}}});
    // Without its minus sign p's amount is 12.50, the same text as q's, and the dates agree. In
    // the first round the accounts agree too, so p goes. In the second q sits in a2 and both rows
    // stay.
    store::upsert_transactions({stored_tx("p", "a1", "-12.50", "2024-03-01", "X", "pending"),
                                stored_tx("q", c.posted_account, "12.50", "2024-03-01")});
    auto answer = load_cached_dashboard();
    ASSERT_TRUE(answer.has_value());
    std::vector<std::string> ids;
    for (const json::Value& row : (*answer)["transactions"]) ids.push_back(row["id"]);
    // The account is turned into a std::string first because comparing two const char* values
    // would compare addresses, not text.
    std::vector<std::string> want = std::string(c.posted_account) == "a1"
                                        ? std::vector<std::string>{"q"}
                                        : std::vector<std::string>{"p", "q"};
    // Both rows have the same date, so their order in the answer is not tested here. The expected
    // lists are already in sorted order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, want);
    // The exact key list also shows that a cached row has no counterparty or merchant name key.
    EXPECT_EQ(keys_of((*answer)["transactions"][0]),
              (std::vector<std::string>{"account_id", "amount", "category", "date", "description", "id",
                                        "status"}));
  }
}

TEST_F(CachedDashboard, AccountWithoutTextIdIsListedButContributesNothing) {
  store::upsert_transactions({stored_tx("t1", "a1", "-1.00", "2024-01-01"),
                              stored_tx("t2", "a1", "-2.00", "2024-01-03")});
  store::save_tx_intelligence({{"t2", "expense", "", "Travel", ""}});
  // The accounts are passed in directly, so nothing needs to be saved as a cached account. The
  // numeric id 7 cannot match a transaction's account, yet its entry still counts towards the two
  // listed. Of a1's rows only t2 has a saved category, so t1 falls back to Uncategorized.
  json::Value answer = cached_dashboard_of({json::Value{{"id", 7}}, json::Value{{"id", "a1"}}});
  EXPECT_EQ(answer["accounts"].size(), 2u);
  ASSERT_EQ(answer["transactions"].size(), 2u);
  EXPECT_EQ(answer["transactions"][0]["id"], "t2");  // newest first
  EXPECT_EQ(answer["transactions"][0]["category"], "Travel");
  EXPECT_EQ(answer["transactions"][1]["category"], "Uncategorized");
}

}  // namespace
}  // namespace kiru::bank::testing
