/*
 * Checks how stored balance snapshots become net worth points, one per month or one per day. The
 * tests insert rows into balance_history, run the monthly and daily queries over that same table
 * and compare the dated sums, in which credit, loan and line_of_credit balances count as negative.
 * The last tests cover rows and queries that fail, where the result is a shorter or an empty list.
 */
#include "store/networth.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using Points = std::vector<NetWorthPoint>;

class NetWorthTest : public StoreTest {
 protected:
  void snapshot(std::string_view account, std::string_view date, std::string_view ledger,
                std::string_view type, std::string_view available = "NULL") {
    // The ledger and available arguments are pasted in as raw SQL, so the caller writes the
    // quotes: "'900'" is a text literal and "NULL" a real null. Account, date and type get their
    // quotes here.
    exec(fmt::format("INSERT INTO balance_history (account_id, snapshot_date, balance_ledger, "
                     "balance_available, account_type) VALUES ('{}', '{}', {}, {}, '{}')",
                     account, date, ledger, available, type));
  }
};

TEST_F(NetWorthTest, MonthlyTakesEachAccountsLastRowOfTheMonth) {
  snapshot("chk", "2024-01-05", "'900'", "depository");
  snapshot("chk", "2024-01-28", "'950'", "depository");
  snapshot("chk", "2024-02-15", "'940'", "depository");
  snapshot("card", "2024-01-10", "'300'", "credit");
  snapshot("card", "2024-02-02", "'250'", "credit");
  // January takes chk's row of the 28th and card's of the 10th, 950 - 300 = 650; February gives
  // 940 - 250 = 690. The 900 of January 5 counts in the daily list only.
  EXPECT_EQ(get_networth_timeline(13), (Points{{"2024-01", 650.0}, {"2024-02", 690.0}}));
  EXPECT_EQ(get_networth_timeline_daily(180),
            (Points{{"2024-01-05", 900.0},
                    {"2024-01-10", -300.0},
                    {"2024-01-28", 950.0},
                    {"2024-02-02", -250.0},
                    {"2024-02-15", 940.0}}));
}

TEST_F(NetWorthTest, APositiveCountKeepsTheLatestPoints) {
  const char* months[] = {"2023-10", "2023-11", "2023-12", "2024-01", "2024-02"};
  for (int i = 0; i < 5; ++i) {
    snapshot("chk", fmt::format("{}-15", months[i]), fmt::format("'{}'", i + 1), "depository");
  }
  struct Case {
    int32_t count;
    Points expected;
  };
  const Points all = {{"2023-10", 1}, {"2023-11", 2}, {"2023-12", 3}, {"2024-01", 4}, {"2024-02", 5}};
  // Zero and negative counts mean no limit, and a count above the five stored months returns what
  // there is. A smaller count drops the oldest points, and the result still runs from old to new.
  const Case cases[] = {
      {0, all},  {-3, all}, {5, all}, {10, all}, {2, {{"2024-01", 4}, {"2024-02", 5}}},
      {1, {{"2024-02", 5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(get_networth_timeline(c.count), c.expected) << c.count;
  }
  // The daily count is a number of points, not of calendar days: 2 returns two dates that lie a
  // month apart.
  EXPECT_EQ(get_networth_timeline_daily(2), (Points{{"2024-01-15", 4}, {"2024-02-15", 5}}));
  EXPECT_EQ(get_networth_timeline_daily(-1).size(), 5u);
}

TEST_F(NetWorthTest, EachRowCountsByTheValueRule) {
  struct Case {
    std::string_view ledger, available, type;
    double value;
  };
  const Case cases[] = {
      {"'100'", "'1'", "depository", 100},  // ledger first
      {"NULL", "'40'", "", 40},             // else available
      {"'abc'", "'40'", "", 40},            // a ledger that does not parse
      {"'abc'", "'x'", "", 0},
      {"NULL", "NULL", "", 0},              // still makes its point
      {"' 5'", "NULL", "", 0},              // no blanks around numbers
      {"'NaN'", "'7'", "", 7},
      {"'1e3'", "NULL", "", 1000},
      {"'-20'", "NULL", "depository", -20},  // a negative asset lowers net worth
      {"'500'", "NULL", "credit", -500},
      {"'-500'", "NULL", "credit", -500},    // a liability counts by its size
      {"'200'", "NULL", "loan", -200},
      {"'-75.5'", "NULL", "line_of_credit", -75.5},
      {"'500'", "NULL", "Credit", 500},      // exact type texts only
  };
  Points expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // One date per case gives each row a daily point of its own, so no sum can hide a wrong value.
    // The zero padding keeps text order equal to case order, with 2024-01-09 before 2024-01-10.
    const std::string date = fmt::format("2024-01-{:02}", i + 1);
    snapshot("acc", date, cases[i].ledger, cases[i].type, cases[i].available);
    expected.emplace_back(date, cases[i].value);
  }
  EXPECT_EQ(get_networth_timeline_daily(0), expected);
}

TEST_F(NetWorthTest, AnAccountWithoutARowInAPeriodIsNotCarriedForward) {
  snapshot("a", "2024-01-31", "'100'", "depository");
  snapshot("b", "2024-01-31", "'10'", "depository");
  snapshot("b", "2024-02-29", "'20'", "depository");
  snapshot("a", "2024-03-31", "'300'", "depository");
  snapshot("b", "2024-03-31", "'30'", "depository");
  // February holds only b's 20; carrying a's January balance forward would give 120. In March both
  // accounts have rows again, 300 + 30 = 330.
  EXPECT_EQ(get_networth_timeline(0), (Points{{"2024-01", 110}, {"2024-02", 20}, {"2024-03", 330}}));
}

TEST_F(NetWorthTest, UnreadableRowsArePassedOverSilently) {
  snapshot("a", "2024-01-31", "'100'", "depository");
  // The ledger is a BLOB here, neither text nor NULL. Such a row adds nothing to its period, while
  // the good row of the same date still counts.
  exec("INSERT INTO balance_history (account_id, snapshot_date, balance_ledger) VALUES ('b', '2024-01-31', X'31')");
  log::Capture capture;
  EXPECT_EQ(get_networth_timeline(0), (Points{{"2024-01", 100}}));
  EXPECT_EQ(get_networth_timeline_daily(0), (Points{{"2024-01-31", 100}}));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(NetWorthTest, EmptyHistoryAndFailedQueries) {
  EXPECT_TRUE(get_networth_timeline(13).empty());
  EXPECT_TRUE(get_networth_timeline_daily(180).empty());

  struct Case {
    std::string_view setup, monthly, daily;
  };
  // The first setup fails because the table is gone. The second swaps in a view that exists but
  // raises an error once json() is evaluated for a row, which reaches the separate "row map
  // failed" message.
  const Case cases[] = {
      {"ALTER TABLE balance_history RENAME TO old_history",
       "[ZurivoVirid] balance timeline query failed: no such table: balance_history",
       "[ZurivoVirid] daily balance timeline query failed: no such table: balance_history"},
      {"DROP TABLE balance_history; CREATE VIEW balance_history AS SELECT 'a' AS account_id, "
       "json('not json') AS snapshot_date, '1' AS balance_ledger, NULL AS balance_available, "
       "'' AS account_type",
       "[ZurivoVirid] balance timeline row map failed: malformed JSON",
       "[ZurivoVirid] daily balance timeline row map failed: malformed JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    // The fixture is rebuilt by hand because each setup removes the balance_history table; without
    // this the second case would have no table to drop.
    TearDown();
    SetUp();
    exec(c.setup);
    log::Capture capture;
    EXPECT_TRUE(get_networth_timeline(0).empty());
    EXPECT_TRUE(get_networth_timeline_daily(0).empty());
    EXPECT_TRUE(capture.contains(c.monthly));
    EXPECT_TRUE(capture.contains(c.daily));
  }
}

}  // namespace
}  // namespace kiru::store::testing
