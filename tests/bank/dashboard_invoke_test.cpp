// The live dashboard through the real program's `kiru invoke`, against the fake
// bank: one enrollment whose token works (a1 with a failing balance, a2 with
// failing paging) and one whose token does not decrypt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard_fixture.h"
#include "store/accounts.h"
#include "store/intelligence.h"
#include "support/run_kiru.h"

namespace kiru::bank::testing {
namespace {

using fakes::FakeResponse;

using DashboardInvoke = BankInvokeHome;

TEST_F(DashboardInvoke, LoadsFoldsSettlesAndStores) {
  add_test_merchant();
  // The enrollment is built normally and then given a token that is valid base64 but not a
  // protected blob, so it fails when decrypted and not when decoded. It has three accounts to show
  // that one bad token fails each of them.
  json::Value broken = enrollment("enr_b", "Bank B", "tok_b",
                                  {dash_account("b1"), dash_account("b2"), dash_account("b3")});
  broken["access_token_encrypted"] = base64::encode("not a protected blob");
  store_bank({enrollment("enr_a", "Bank A", "tok_a", {dash_account("a1"), dash_account("a2", "credit")}),
              broken});
  // Only a1 has cached balances. They are what the answer falls back on when its live balance
  // request returns 500.
  store::save_cached_accounts({json::Value{{"id", "a1"},
                                           {"enrollment_id", "enr_a"},
                                           {"balance_available", "10.00"},
                                           {"balance_ledger", "11.00"}}});
  std::vector<store::CachedTransaction> rows;
  // These hundred rows, s000 to s099, share one date, so their order among themselves is not fixed
  // by it.
  for (int i = 0; i < 100; ++i) {
    rows.push_back(stored_tx(fmt::format("s{:03}", i), "a1", "-1.00", "2024-01-15"));
  }
  // p1 and q1 agree in account, date and description but have opposite signs. They still count as
  // the pending and the posted form of one payment, so only q1 may remain.
  rows.push_back(stored_tx("p1", "a2", "-12.50", "2024-03-01", "QQXJ VVZK", "pending"));
  rows.push_back(stored_tx("q1", "a2", "12.50", "2024-03-01"));
  // This row belongs to the enrollment whose token fails. It is in the store but must not appear
  // in the answer.
  rows.push_back(stored_tx("b_row", "b1", "-9.00", "2024-03-02"));
  store::upsert_transactions(rows);

  teller_.server().on("GET", "/accounts/a1/balances", FakeResponse::text(500, "boom"));
  teller_.server().on("GET", "/accounts/a1/transactions",
                      FakeResponse::json(200, json::dump(json::Value::array(
                                                  {dash_element("n1", "-4.50", "2024-05-02", "ZORBLEFROB"),
                                                   dash_element("n2", "-2.00", "2024-05-01", "QQXJ VVZK")}))));
  // The ledger is deliberately not a number. It must pass through to the answer unchanged, while
  // the history has to find a usable amount elsewhere.
  teller_.server().on("GET", "/accounts/a2/balances",
                      FakeResponse::json(200, R"({"available":"100.5","ledger":"abc"})"));
  // When paging fails, a2 falls back on its stored rows, so q1 can reach the answer only from the
  // store.
  teller_.server().on("GET", "/accounts/a2/transactions", FakeResponse::text(500, "paging down"));

  // The debug level is needed for the [perf] lines checked further down.
  auto run = invoke("teller_get_dashboard", json::Value::object(), {{"KIRU_LOG", "debug"}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  auto answer = json::parse(run.out);
  ASSERT_TRUE(answer.has_value()) << run.out;
  EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"accounts", "failed_accounts", "transactions"}));

  // Accounts: a1 with the cached balances marked stale, a2 live.
  const json::Value& accounts = (*answer)["accounts"];
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0], (json::Value{{"balance_available", "10.00"},
                                      {"balance_ledger", "11.00"},
                                      {"balance_stale", true},
                                      {"enrollment_id", "enr_a"},
                                      {"id", "a1"},
                                      {"institution", "Own a1"},
                                      {"last_four", "4a1"},
                                      {"name", "Account a1"},
                                      {"subtype", "checking"},
                                      {"type", "depository"}}));
  EXPECT_EQ(accounts[1]["balance_ledger"], "abc");
  // The stale mark is left out for a live balance, not set to false, so readers must treat its
  // absence as fresh.
  EXPECT_FALSE(accounts[1].contains("balance_stale"));

  // Failed: B's three accounts, then a1's balance.
  const json::Value& failed = (*answer)["failed_accounts"];
  // Three accounts of the bad token and a1 make four. The failed paging of a2 is not counted,
  // because its balance arrived and its stored rows stood in.
  ASSERT_EQ(failed.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    std::string id = fmt::format("b{}", i + 1);
    EXPECT_EQ(keys_of(failed[i]), (std::vector<std::string>{"error", "id", "institution", "last_four", "name"}));
    EXPECT_EQ(failed[i]["id"], id);
    // Failed entries name the enrollment's institution, whereas the accounts above show their own,
    // such as "Own a1".
    EXPECT_EQ(failed[i]["institution"], "Bank B");
    EXPECT_EQ(failed[i]["last_four"], "4" + id);
    EXPECT_TRUE(failed[i]["error"].get<std::string>().starts_with("Session expired: DPAPI unprotect failed: "))
        << failed[i]["error"];
  }
  EXPECT_EQ(failed[3]["error"], "Teller API error (500 Internal Server Error): boom");
  EXPECT_EQ(failed[3]["institution"], "Bank A");

  // Rows: the new ones first, the stored ones once, the pending twin gone, nothing of B.
  const json::Value& txs = (*answer)["transactions"];
  // The 103 are the hundred old rows, the new n1 and n2, and q1. Of the stored rows, p1 was
  // dropped as a twin and b_row because its enrollment failed.
  ASSERT_EQ(txs.size(), 103u);
  EXPECT_EQ(txs[0], (json::Value{{"account_id", "a1"},
                                 {"amount", "-4.50"},
                                 {"category", "Food & Dining"},
                                 {"counterparty_name", ""},
                                 {"date", "2024-05-02"},
                                 {"description", "ZORBLEFROB"},
                                 {"id", "n1"},
                                 {"merchant_display_name", "Zorblefrob"},
                                 {"status", "posted"}}));
  EXPECT_EQ(txs[1]["id"], "n2");
  // Without a known merchant the field is missing, not empty.
  EXPECT_FALSE(txs[1].contains("merchant_display_name"));
  // No merchant names it: the bank's "dining" shows.
  EXPECT_EQ(txs[1]["category"], "Food & Dining");
  // Rows run from the newest date to the oldest: n1 and n2 in May, q1 in March, then the January
  // rows. Those tie on the date, so only the first letter of the id is checked.
  EXPECT_EQ(txs[2]["id"], "q1");
  EXPECT_EQ(txs[3]["id"].get<std::string>().substr(0, 1), "s");
  for (const json::Value& row : txs) {
    EXPECT_NE(row["id"], "p1");
    EXPECT_NE(row["account_id"], "b1");
  }

  // Each text is searched for as a part of the output, cut off where a duration or a system
  // message would follow, since those differ between runs. The single written-back category is
  // that of n1, the one row a merchant names.
  for (const char* line :
       {"[Teller][perf] dashboard START", "[Teller][perf] creds+mtls ready in ",
        "[Teller] dashboard decrypt_token for enr_b: DPAPI unprotect failed: ",
        "[Teller][perf] built 2 account futures in ", "[Teller][perf] acct a1 (Account a1) future START",
        "[Teller] balance a1 failed: Teller API error (500 Internal Server Error): boom",
        "[Teller] dashboard: 2 new txns for a1 (skipped 100 cached)",
        "[Teller] txns a2 API failed: Teller API error (500 Internal Server Error): paging down, using cache",
        "[Teller] dedup: dropped 1 pending txns that have posted twins",
        "[Teller][perf] pending/posted dedup in ", "[Teller][perf] merchant pass in ",
        "[Teller] dashboard wrote back 1 sign-corrected categories", "[Teller][perf] sort in ",
        "[Teller] dashboard: 2 accounts, 103 transactions, 4 failed \u2014 TOTAL "}) {
    EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
  }

  // Stored: the new transactions, n1's category, both accounts, a2's history only.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM transactions WHERE account_id = 'a1'"), 102);
  auto intel = store::get_tx_intelligence_map();
  ASSERT_TRUE(intel.contains("n1"));
  EXPECT_EQ(intel["n1"].category, "Food & Dining");
  EXPECT_EQ(intel["n1"].tx_type, "expense");
  EXPECT_EQ(intel["n1"].tx_subtype, "expense");
  // Only a1 and a2 are cached; the accounts of the failed enrollment are not written.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM cached_accounts"), 2);
  // A stale balance must not enter the history as if it had been measured, so a1 gets no rows at
  // all.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM balance_history WHERE account_id = 'a1'"), 0);
  // For a2 the history is filled in for 90 days before today. Its ledger "abc" is no number, so
  // the rows hold the available amount, 100.5, in the ledger column.
  EXPECT_EQ(store_count("SELECT COUNT(*) FROM balance_history WHERE account_id = 'a2' AND "
                        "snapshot_date < date('now') AND CAST(balance_ledger AS REAL) = 100.5"),
            90);

  // The timing lines are debug lines: a quieter level leaves them out.
  auto quiet = invoke("teller_get_dashboard", json::Value::object(), {{"KIRU_LOG", "info"}});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("[Teller][perf]"), std::string::npos) << quiet.err;
  EXPECT_NE(quiet.err.find("[Teller] dashboard: 2 accounts, "), std::string::npos) << quiet.err;
}

TEST_F(DashboardInvoke, MissingCredentialsAndNoEnrollments) {
  // Nothing has been stored yet, so the command stops at loading the credentials: it exits with 1
  // and names the missing certificate on its error output.
  auto missing = invoke("teller_get_dashboard");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("[Teller] dashboard load_creds: Teller certificate not configured\n"),
            std::string::npos)
      << missing.err;

  // An empty list of enrollments is no failure. The answer keeps its three keys, each with an
  // empty array, so a reader need not check whether they exist.
  store_bank({});
  EXPECT_EQ(resolved("teller_get_dashboard"),
            (json::Value{{"accounts", json::Value::array()},
                         {"failed_accounts", json::Value::array()},
                         {"transactions", json::Value::array()}}));
}

}  // namespace
}  // namespace kiru::bank::testing
