/*
 * Checks the net worth snapshot built from cached bank accounts, manual accounts and the manual
 * accounts' dated value history. The totals use current balances, while the timeline recomputes
 * the manual total for one day in each month, oldest first, ending with the current month. An
 * account's latest entry up to that day counts, and its kind decides the sign. Each test fills the
 * store first and then builds the snapshot, and the date the fixture sets as today decides which
 * months and days appear.
 */
#include "analytics/networth_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics_store_fixture.h"
#include "store/accounts.h"
#include "store/manual_accounts.h"

namespace kiru::analytics::testing {
namespace {

using json::Value;

class NetworthSnapshotTest : public AnalyticsStoreTest {
 protected:
  // A failed ASSERT in this helper leaves the helper alone: the test is marked as failed but runs
  // on, so later mismatches may be mere consequences.
  static void manual(const std::string& id, const std::string& kind, double current_value) {
    ASSERT_TRUE(store::upsert_manual_account(
        {{"account_id", id}, {"name", id}, {"account_kind", kind}, {"current_value", current_value}}));
  }
  static void entry(const std::string& account, double value, const std::string& date) {
    // The counter is shared by all tests in the process and does not restart, so entry ids stay
    // unique even after a test has emptied the tables.
    static int next = 0;
    ASSERT_TRUE(store::add_manual_account_value("h" + std::to_string(++next), account, value, date));
  }
  // (month, manual_total) of every point, oldest first.
  static std::vector<std::pair<std::string, double>> points(const Value& snapshot) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& p : snapshot["timeline"]) out.emplace_back(p["month"], p["manual_total"]);
    return out;
  }
};

// Without a range the timeline has twelve points, the current month included: June 2024 to May
// 2025.
TEST_F(NetworthSnapshotTest, EmptyStoreGivesZeroTotalsAndTwelveMonths) {
  const Value s = build_networth_snapshot(Value::object());
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["net_worth"], 0.0);
  EXPECT_EQ(s["teller_total"], 0.0);
  EXPECT_EQ(s["manual_total"], 0.0);
  EXPECT_EQ(s["teller_accounts"], Value::array());
  EXPECT_EQ(s["manual_accounts"], Value::array());
  const auto p = points(s);
  ASSERT_EQ(p.size(), 12u);
  EXPECT_EQ(p.front(), (std::pair<std::string, double>{"2024-06", 0.0}));
  EXPECT_EQ(p.back(), (std::pair<std::string, double>{"2025-05", 0.0}));
}

// 6.0 and 1e1 are whole numbers but not JSON integers, so they fall back to 12, as does a string
// that contains JSON. Zero is a valid request for no points. Huge values are capped at 1200; the
// last one is the largest unsigned 64-bit number and would turn negative if read as signed.
TEST_F(NetworthSnapshotTest, MonthsBackOnlyFromANonNegativeJsonInteger) {
  struct Case {
    const char* range;
    size_t points;
  };
  for (const Case& c : {Case{R"({"months_back":0})", 0}, Case{R"({"months_back":3})", 3},
                        Case{R"({"months_back":6.0})", 12}, Case{R"({"months_back":1e1})", 12},
                        Case{R"({"months_back":"6"})", 12}, Case{R"({"months_back":-1})", 12},
                        Case{R"({"months_back":null})", 12}, Case{R"("{\"months_back\":3}")", 12},
                        Case{R"([3])", 12}, Case{R"({"months_back":1000000000000000000})", 1200},
                        Case{R"({"months_back":18446744073709551615})", 1200}}) {
    const Value s = build_networth_snapshot(*json::parse(c.range));
    ASSERT_EQ(s["timeline"].size(), c.points) << c.range;
    // Calling back() on an empty array is undefined, so the zero case stops at the size check.
    if (c.points > 0) {
      EXPECT_EQ(s["timeline"].back()["month"], "2025-05") << c.range;
    }
  }
  EXPECT_EQ(build_networth_snapshot(Value{{"months_back", 3}})["timeline"][0]["month"], "2025-03");
}

// Account "a" falls back to the available balance because "abc" is no number. In "e" the leading
// blank and "nan" make both texts unreadable, which gives 0. Credit comes out negative whichever
// sign the bank sends, as "b" and "c" show, while a loan keeps its sign.
TEST_F(NetworthSnapshotTest, BankBalancesReadStrictlyAndOnlyCreditIsNegated) {
  store::save_cached_accounts({
      {{"id", "a"}, {"name", "Chk"}, {"institution", "Bank"}, {"type", "depository"},
       {"balance_ledger", "abc"}, {"balance_available", "10.50"}},
      {{"id", "b"}, {"type", "credit"}, {"balance_ledger", "-250.00"}},
      {{"id", "c"}, {"type", "credit"}, {"balance_ledger", "250.00"}},
      {{"id", "d"}, {"type", "loan"}, {"balance_ledger", "5000"}},
      {{"id", "e"}, {"type", "depository"}, {"balance_ledger", " 7"}, {"balance_available", "nan"}},
      {{"id", "f"}, {"type", "depository"}},
  });
  const Value s = build_networth_snapshot(Value::object());
  std::vector<double> balances;
  for (const auto& a : s["teller_accounts"]) balances.push_back(a["balance"]);
  EXPECT_EQ(balances, (std::vector<double>{10.5, -250, -250, 5000, 0, 0}));
  EXPECT_EQ(s["teller_accounts"][0],
            Value({{"balance", 10.5}, {"id", "a"}, {"institution", "Bank"}, {"name", "Chk"},
                   {"type", "depository"}}));
  // 10.5 - 250 - 250 + 5000 = 4510.5.
  EXPECT_EQ(s["teller_total"], 4510.5);
  EXPECT_EQ(s["net_worth"], 4510.5);
  // Bank balances have no part in the timeline's manual totals.
  for (const auto& p : points(s)) EXPECT_EQ(p.second, 0.0) << p.first;
}

// The match is case-sensitive and needs the whole word, so "liabilities" and "Liability_x" count
// as assets. The total is -1000 + 1000 + 1000 - 5 = 995.
TEST_F(NetworthSnapshotTest, OnlyKindsBeginningWithLiabilityAreNegated) {
  manual("a1", "liability_credit", 1000);
  manual("a2", "liabilities", 1000);
  manual("a3", "Liability_x", 1000);
  manual("a4", "asset_cash", -5);
  const Value s = build_networth_snapshot(Value::object());
  std::vector<double> values;
  for (const auto& a : s["manual_accounts"]) values.push_back(a["value"]);
  EXPECT_EQ(values, (std::vector<double>{-1000, 1000, 1000, -5}));
  EXPECT_EQ(s["manual_accounts"][0],
            Value({{"account_id", "a1"}, {"account_kind", "liability_credit"}, {"name", "a1"},
                   {"value", -1000}}));
  EXPECT_EQ(s["manual_total"], 995.0);
}

TEST_F(NetworthSnapshotTest, HistoryIsCarriedForwardNeverBackward) {
  // The day of the month set here, the 10th, is the day of every point. The loan's entry of 15
  // January therefore misses January and first counts in February, as -80. The house entry of 20
  // April misses April, and May gives 650 - 80 = 570.
  set_today(2025, 5, 10);
  entry("house", 500, "2025-03-10");
  entry("house", 650, "2025-04-20");
  entry("loan", 80, "2025-01-15");
  manual("house", "asset_property", 650);
  manual("loan", "liability_loan", 80);
  const Value s = build_networth_snapshot(Value{{"months_back", 5}});
  // The 10 March entry counts from 10 March on (the point of the same day included).
  EXPECT_EQ(points(s), (std::vector<std::pair<std::string, double>>{
                           {"2025-01", 0}, {"2025-02", -80}, {"2025-03", 420},
                           {"2025-04", 420}, {"2025-05", 570}}));
}

// The amounts are powers of ten, so each digit of a total tells which entry was counted.
// "2025-02-29" is no real date, but as text it sorts after the February point and before the March
// one, so it first counts in March.
TEST_F(NetworthSnapshotTest, PointDaysAreLoweredToTheMonthsLastDay) {
  // Entries dated on and just past each month's last day, as texts.
  struct Case {
    int year;
    const char* february_last;
    const char* february_past;
  };
  for (const Case& c : {Case{2025, "2025-02-28", "2025-02-29"}, Case{2024, "2024-02-29", "2024-02-30"}}) {
    SCOPED_TRACE(c.year);
    // Both years reuse the account ids "a" to "d", so the first year's rows must go before the
    // second is set up.
    exec("DELETE FROM manual_account_history; DELETE FROM manual_accounts");
    set_today(c.year, 5, 31);
    const std::string y = std::to_string(c.year);
    entry("a", 1, c.february_last);
    entry("b", 10, c.february_past);
    entry("c", 100, y + "-04-30");
    entry("d", 1000, y + "-04-31");
    // The current values are 0, so whatever the points show must come from the history.
    for (const char* id : {"a", "b", "c", "d"}) manual(id, "asset_cash", 0);
    EXPECT_EQ(points(build_networth_snapshot(Value{{"months_back", 4}})),
              (std::vector<std::pair<std::string, double>>{
                  {y + "-02", 1}, {y + "-03", 11}, {y + "-04", 111}, {y + "-05", 1111}}));
  }
}

// The May point is taken on today's date, before the entry of 1 June, so it stays 0 although the
// account already has its new value.
TEST_F(NetworthSnapshotTest, AnEntryAfterTodayCountsOnlyInTheCurrentValue) {
  entry("car", 700, "2025-06-01");
  manual("car", "asset_vehicle", 700);
  const Value s = build_networth_snapshot(Value{{"months_back", 2}});
  EXPECT_EQ(s["manual_total"], 700.0);
  EXPECT_EQ(points(s), (std::vector<std::pair<std::string, double>>{{"2025-04", 0}, {"2025-05", 0}}));
}

}  // namespace
}  // namespace kiru::analytics::testing
