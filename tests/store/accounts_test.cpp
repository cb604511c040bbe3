/*
 * Checks how accounts are cached and read back, how daily balance snapshots are recorded, and how
 * past balances are rebuilt from transactions. The tests write through the store functions or raw
 * SQL, then compare what the readers return, the balance_history rows condensed into one string,
 * and the captured log lines. They share a fixed clock and a New York time zone, so the expected
 * dates are local days counted back from 2024-03-09.
 */
#include "store/accounts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "common/log.h"
#include "common/time.h"
#include "store_fixture.h"
#include "support/json_text.h"
#include "support/clock.h"

namespace kiru::store::testing {
namespace {

// Local time is the evening of 2024-03-09 while UTC is already on the 10th.
class AccountsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ::setenv("TZ", "America/New_York", 1);
    // Guards the dates expected below: if the zone did not take effect, today would be the 10th
    // and the history strings would be off by a day.
    ASSERT_EQ(time::today_ymd(), "2024-03-09");
  }
  void TearDown() override {
    ::unsetenv("TZ");
    StoreTest::TearDown();
  }

  // 03:30 UTC on the 10th is 22:30 on the 9th in New York, five hours behind, so code that used
  // the UTC day would be caught.
  test::FixedClock clock_{time::SysTime{date::sys_days{date::year{2024} / 3 / 10} + std::chrono::hours{3} +
                                        std::chrono::minutes{30}}};

  std::map<std::string, json::Value> accounts_by_id() {
    std::map<std::string, json::Value> out;
    // Accounts sharing an id collapse into one entry, and operator[] on the result adds a null
    // value for a missing id, so the tests assert the size before looking anything up.
    for (json::Value& a : get_cached_accounts()) out[a["id"].get<std::string>()] = a;
    return out;
  }
  // "date=ledger/available/type" of one account's history, oldest first.
  std::string history(std::string_view account) {
    // A NULL balance is spelled out because || with a NULL operand yields NULL, and group_concat
    // would then leave the whole row out unnoticed. The id is pasted into the SQL, so it must not
    // contain a quote.
    return query_text(fmt::format(
        "SELECT group_concat(snapshot_date || '=' || COALESCE(balance_ledger, 'NULL') || '/' || "
        "COALESCE(balance_available, 'NULL') || '/' || account_type, ' ') FROM "
        "(SELECT * FROM balance_history WHERE account_id = '{}' ORDER BY snapshot_date)",
        account));
  }
};

TEST_F(AccountsTest, BalancesAreStoredAsText) {
  struct Case {
    std::string_view member;  // JSON text of the balance member, "" for absent
    json::Value stored;       // what the reader gives back
  };
  // JSON numbers come back as plain decimal text, so 250.0 loses its fraction and 1e21 is written
  // out, while JSON strings keep their exact characters. 18446744073709551615 ends up as the
  // zero-padded shortest digits of the nearest double, 2^64. Other JSON types and an absent member
  // read back as null, which stays distinct from the empty string.
  const Case cases[] = {
      {"250", "250"},
      {"250.0", "250"},
      {R"("250.00")", "250.00"},
      {"12.5", "12.5"},
      {"-0.1", "-0.1"},
      {"1e21", "1000000000000000000000"},
      {"18446744073709551615", "18446744073709552000"},
      {R"("")", ""},
      {"null", nullptr},
      {"true", nullptr},
      {"[]", nullptr},
      {"{}", nullptr},
      {"", nullptr},
  };
  std::vector<json::Value> accounts;
  for (size_t i = 0; i < std::size(cases); ++i) {
    json::Value a = {{"id", fmt::format("a{:02}", i)}, {"name", "n"}};
    // An empty member leaves both keys out of the object, which is a different input from the
    // "null" case, where the keys exist with a null value.
    if (!cases[i].member.empty()) {
      a["balance_ledger"] = test::parse_json(cases[i].member);
      a["balance_available"] = test::parse_json(cases[i].member);
    }
    accounts.push_back(a);
  }
  save_cached_accounts(accounts);
  auto saved = accounts_by_id();
  ASSERT_EQ(saved.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const json::Value& a = saved[fmt::format("a{:02}", i)];
    EXPECT_EQ(a["balance_ledger"], cases[i].stored) << cases[i].member;
    EXPECT_EQ(a["balance_available"], cases[i].stored) << cases[i].member;
  }
}

TEST_F(AccountsTest, SaveReplacesWholeRowsAndKeepsUnlistedAccounts) {
  save_cached_accounts({
      test::parse_json(R"({"id":"acc1","name":"Checking","last_four":"1234","type":"depository",
                "subtype":"checking","institution":"Bank","enrollment_id":"enr1",
                "balance_available":"10.00","balance_ledger":"12.00","extra":"ignored"})"),
      test::parse_json(R"({"id":"acc2","name":"Card","type":"credit","enrollment_id":"enr2","balance_ledger":5})"),
  });
  // The second acc1 omits its balances and has a number for a name, and the other object has no
  // id, yet both are stored. Old values do not survive: the balances become null, last_four and
  // the name become empty, and the object without an id is kept under the empty id.
  save_cached_accounts({test::parse_json(R"({"id":"acc1","name":7,"type":"depository","enrollment_id":"enr1"})"),
                        test::parse_json(R"({"name":"no id"})")});

  auto saved = accounts_by_id();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(json::dump(saved["acc1"]),
            R"({"balance_available":null,"balance_ledger":null,"enrollment_id":"enr1","id":"acc1",)"
            R"("institution":"","last_four":"","name":"","subtype":"","type":"depository"})");
  EXPECT_EQ(saved["acc2"]["balance_ledger"], "5");
  EXPECT_EQ(saved[""]["name"], "no id");

  const auto enr2 = get_cached_accounts_for_enrollment("enr2");
  ASSERT_EQ(enr2.size(), 1u);
  EXPECT_EQ(enr2[0]["id"], "acc2");
  EXPECT_TRUE(get_cached_accounts_for_enrollment("ENR2").empty());
  // Saving an empty list must not be taken as a request to clear the cache.
  save_cached_accounts({});
  EXPECT_EQ(get_cached_accounts().size(), 3u);
}

TEST_F(AccountsTest, UnreadableAccountRowIsSkippedWithAWarning) {
  // SQLite's column affinity does not convert blobs, so 'bad' holds a blob as its name and, after
  // the update, 'num' holds one as its balance. Each costs one warning without stopping the read.
  exec("INSERT INTO cached_accounts (id, name) VALUES ('good', 'n'), ('bad', X'00'), ('num', 'n')");
  exec("UPDATE cached_accounts SET balance_ledger = X'35' WHERE id = 'num'");
  log::Capture capture;
  const auto accounts = get_cached_accounts();
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["id"], "good");
  EXPECT_EQ(capture.count("[ZurivoVirid] skipped row: "), 2u);
}

TEST_F(AccountsTest, SnapshotsOneRowPerAccountAndLocalDay) {
  // One balance is enough for a row, and a missing type is stored as empty text. The last three
  // entries are dropped: no balance value, an empty id, and an id that is not a string.
  record_balance_snapshots({
      test::parse_json(R"({"id":"acc1","type":"depository","balance_ledger":"100","balance_available":90})"),
      test::parse_json(R"({"id":"only_available","balance_available":"40"})"),
      test::parse_json(R"({"id":"no_balance","type":"depository","balance_ledger":null})"),
      test::parse_json(R"({"id":"","balance_ledger":"1"})"),
      test::parse_json(R"({"id":5,"balance_ledger":"1"})"),
  });
  EXPECT_EQ(history("acc1"), "2024-03-09=100/90/depository");
  EXPECT_EQ(history("only_available"), "2024-03-09=NULL/40/");
  EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM balance_history"), "2");

  // A later refresh the same day replaces that day's row.
  record_balance_snapshots({test::parse_json(R"({"id":"acc1","type":"depository","balance_ledger":"120"})")});
  // The available balance goes from 90 to NULL, so the new row is not merged with the earlier one.
  EXPECT_EQ(history("acc1"), "2024-03-09=120/NULL/depository");
}

// Today -30 on a deposit account walks back to 130; "credit" takes the sign
// the other way; only the three exact liability texts flip it.
TEST_F(AccountsTest, BackfillWalksBackThroughTheTransactions) {
  // Each row is an end-of-day balance. Undoing today's -30 gives 100 + 30 = 130 for the 8th, or
  // 100 - 30 = 70 for a liability. The unreadable "abc" counts as zero, so the 7th has the same
  // balance, and the -7 could only change the 6th, which lies outside the two days.
  upsert_transactions({
      tx("today", "acc", "-30", "2024-03-09"),
      tx("yesterday_bad", "acc", "abc", "2024-03-08"),
      tx("day_before", "acc", "-7", "2024-03-07"),    // its own day's end already includes it
      tx("other_account", "other", "-9", "2024-03-09"),
  });
  struct Case {
    std::string_view type;
    std::string_view expected;
  };
  const Case cases[] = {
      {"depository", "2024-03-07=130/NULL/depository 2024-03-08=130/NULL/depository 2024-03-09=100/NULL/depository"},
      {"", "2024-03-07=130/NULL/ 2024-03-08=130/NULL/ 2024-03-09=100/NULL/"},
      {"credit", "2024-03-07=70/NULL/credit 2024-03-08=70/NULL/credit 2024-03-09=100/NULL/credit"},
      {"loan", "2024-03-07=70/NULL/loan 2024-03-08=70/NULL/loan 2024-03-09=100/NULL/loan"},
      {"line_of_credit",
       "2024-03-07=70/NULL/line_of_credit 2024-03-08=70/NULL/line_of_credit 2024-03-09=100/NULL/line_of_credit"},
      {"Credit", "2024-03-07=130/NULL/Credit 2024-03-08=130/NULL/Credit 2024-03-09=100/NULL/Credit"},
      {"credit_card",
       "2024-03-07=130/NULL/credit_card 2024-03-08=130/NULL/credit_card 2024-03-09=100/NULL/credit_card"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Rows left by the previous case would make the backfill skip this account.
    exec("DELETE FROM balance_history");
    log::Capture capture;
    backfill_balance_history("acc", c.type, 100.0, 2);
    EXPECT_EQ(history("acc"), c.expected);
    EXPECT_TRUE(capture.contains("[ZurivoVirid] backfilled 3 balance_history rows for account acc (2 days)"));
  }
}

TEST_F(AccountsTest, BackfillKeepsTodaysRowAndSkipsAccountsWithHistory) {
  upsert_transactions({tx("t", "acc", "-0.1", "2024-03-09")});
  record_balance_snapshots({test::parse_json(R"({"id":"acc","type":"depository","balance_ledger":"555"})")});
  log::Capture capture;
  // The walk starts from the balance passed in, not from the stored 555.
  backfill_balance_history("acc", "depository", 100.2, 1);
  // Today's snapshot stays; the day before is 100.2 + 0.1 as the shortest double text.
  EXPECT_EQ(history("acc"), "2024-03-08=100.3/NULL/depository 2024-03-09=555/NULL/depository");
  // The count is 2 although only the row for the 8th is new, so the day whose row was kept is
  // included.
  EXPECT_TRUE(capture.contains("backfilled 2 balance_history rows for account acc (1 days)"));

  // Now there is a row before today: nothing more is written.
  capture.clear();
  backfill_balance_history("acc", "depository", 1.0, 5);
  EXPECT_EQ(history("acc"), "2024-03-08=100.3/NULL/depository 2024-03-09=555/NULL/depository");
  EXPECT_FALSE(capture.contains("backfilled"));
}

TEST_F(AccountsTest, BackfillWritesNothingForEmptyRequests) {
  struct Case {
    std::string_view account;
    int64_t days;
  };
  // Going back 739,000 days from 2024-03-09 would land before year 1. This and INT64_MAX are
  // refused as quietly as zero or negative days and an empty account: no row and no log line.
  const Case cases[] = {{"acc", 0}, {"acc", -1}, {"", 90}, {"acc", INT64_MAX}, {"acc", 739'000}};
  for (const Case& c : cases) {
    log::Capture capture;
    backfill_balance_history(c.account, "depository", 100.0, c.days);
    EXPECT_EQ(query_text("SELECT CAST(COUNT(*) AS TEXT) FROM balance_history"), "0") << c.days;
    EXPECT_TRUE(capture.lines().empty());
  }
}

TEST_F(AccountsTest, BackfillFailuresAreWarned) {
  struct Case {
    std::string_view setup;
    std::string_view warning;
  };
  // The cases fail at successive stages. The view lets the SELECT prepare, and json() raises its
  // error only once the query runs; the last case leaves transactions intact so that the insert is
  // what fails.
  const Case cases[] = {
      {"ALTER TABLE transactions RENAME TO old_transactions",
       "[ZurivoVirid] backfill prepare failed: no such table: transactions"},
      {"DROP TABLE transactions; CREATE VIEW transactions AS SELECT 'acc' AS account_id, "
       "json('not json') AS date, '1' AS amount",
       "[ZurivoVirid] backfill query failed: malformed JSON"},
      {"ALTER TABLE balance_history RENAME TO old_history",
       "[ZurivoVirid] backfill insert prepare failed: no such table: balance_history"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // Every setup damages the schema, so each case needs a rebuilt store; the second drops a table
    // that the first renamed. Ending on SetUp leaves a live fixture for the framework's own
    // TearDown.
    TearDown();
    SetUp();
    exec(c.setup);
    log::Capture capture;
    backfill_balance_history("acc", "depository", 100.0, 2);
    EXPECT_TRUE(capture.contains(c.warning));
    EXPECT_FALSE(capture.contains("backfilled"));
  }
}

}  // namespace
}  // namespace kiru::store::testing
