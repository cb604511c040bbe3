/*
 * Builds cash flow diagrams from transactions seeded into a scratch store and checks their nodes,
 * links and totals. The period key selects the rows, the flow type puts each one on the income or
 * spending side, and the options decide whether transfers count. A finished diagram is saved in
 * cashflow_sankey_cache under the store's fingerprints and a digest of the options, and a later
 * call with the same key answers from that row. The last tests damage the schema to see what is
 * still answered and that nothing is saved.
 */
#include "analytics/cashflow_sankey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analytics_store_fixture.h"

namespace kiru::analytics::testing {
namespace {

using json::Value;

// The helpers turn nodes and links into plain strings, so a whole diagram can be compared in order
// with readable failure output.
class CashflowSankeyTest : public AnalyticsStoreTest {
 protected:
  // A failed build is recorded without ending the test, and the caller then gets a default Value.
  static Value diagram(std::string_view period, const Value& options = Value::object()) {
    auto d = build_cashflow_sankey(period, options);
    EXPECT_TRUE(d.has_value()) << d.error();
    return d.value_or(Value());
  }
  // "id label group" of every node, in order.
  static std::vector<std::string> nodes(const Value& d) {
    std::vector<std::string> out;
    for (const auto& n : d["nodes"]) {
      out.push_back(n["id"].get<std::string>() + " " + n["label"].get<std::string>() + " " +
                    n["group"].get<std::string>());
    }
    return out;
  }
  // "source>target=value" of every link, in order.
  static std::vector<std::string> links(const Value& d) {
    std::vector<std::string> out;
    for (const auto& l : d["links"]) {
      // Dumping the number keeps its JSON form, so 20.0 and an integer 20 would not compare equal.
      out.push_back(l["source"].get<std::string>() + ">" + l["target"].get<std::string>() + "=" +
                    json::dump(l["value"]));
    }
    return out;
  }
  using Strings = std::vector<std::string>;
};

TEST_F(CashflowSankeyTest, AnEmptyPeriodHasOnlyTheCentre) {
  // The centre node is present even without transactions, and the totals are floating point zeros.
  const Value d = diagram("2024-03");
  EXPECT_EQ(json::dump(d),
            R"({"links":[],"nodes":[{"group":"center","id":"total_income","label":"Total Income"}],)"
            R"("period":"2024-03","totals":{"free_cash":0.0,"inflow":0.0,"outflow":0.0}})");
}

TEST_F(CashflowSankeyTest, IncomeSourcesSpendingCategoriesAndFreeCash) {
  stored_tx("pay", "2024-03-01", "3000.00", "Income", "income", "ACME Co");
  stored_tx("gift", "2024-03-02", "50.00", "Income", "income");
  // The flow type decides the side and the sign is ignored: -20.00 typed as income adds 20 to the
  // inflow, and +40.00 typed as expense adds 40 to the outflow.
  stored_tx("refund_in", "2024-03-03", "-20.00", "Shopping", "income");  // typed income
  stored_tx("food", "2024-03-04", "-120.50", "Food & Dining");
  stored_tx("food2", "2024-03-05", "-9.50", "Food & Dining");
  stored_tx("card", "2024-03-06", "40.00", "Shopping", "expense");  // positive, typed expense
  // This row and the next two must add nothing; a single nan or infinity in the sum would spoil
  // every total.
  stored_tx("bad", "2024-03-07", "nan", "Shopping");
  stored_tx("huge", "2024-03-08", "1e400", "Shopping");
  stored_tx("zero", "2024-03-09", "0.00", "Shopping");
  stored_tx("april", "2024-04-01", "-999.00", "Shopping");
  const Value d = diagram("2024-03");
  // Sources and categories in the order they first appear (the store's: newest first).
  EXPECT_EQ(nodes(d), (Strings{"total_income Total Income center", "in_shopping Shopping inflow",
                               "in_other_income Other Income inflow", "in_acme_co ACME Co inflow",
                               "out_shopping Shopping outflow",
                               "out_food_&_dining Food & Dining outflow",
                               "free_cash Free Cash outflow"}));
  EXPECT_EQ(links(d), (Strings{"in_shopping>total_income=20.0", "in_other_income>total_income=50.0",
                               "in_acme_co>total_income=3000.0", "total_income>out_shopping=40.0",
                               "total_income>out_food_&_dining=130.0",
                               "total_income>free_cash=2900.0"}));
  // Inflow is 3000 + 50 + 20 = 3070, outflow is 120.50 + 9.50 + 40 = 170, and free cash is the
  // difference.
  EXPECT_EQ(d["totals"], Value({{"free_cash", 2900.0}, {"inflow", 3070.0}, {"outflow", 170.0}}));
}

TEST_F(CashflowSankeyTest, NoFreeCashWhenSpendingReachesIncome) {
  stored_tx("in", "2024-03-01", "100.00", "Income", "income");
  stored_tx("out", "2024-03-02", "-100.00", "Shopping");
  const Value d = diagram("2024-03");
  // With both sides at 100 nothing is left over, so free cash has neither node nor link and only
  // its total remains, as zero.
  EXPECT_EQ(nodes(d).back(), "out_shopping Shopping outflow");
  EXPECT_EQ(links(d).back(), "total_income>out_shopping=100.0");
  EXPECT_EQ(d["totals"]["free_cash"], 0.0);
}

// A year adds both 2024 rows, 10 + 20 = 30. The key 2024-1 must not work as a text prefix, or it
// would pick up November's 20, and an empty key selects nothing, not everything.
TEST_F(CashflowSankeyTest, PeriodKeySelectsAYearAMonthOrNothing) {
  stored_tx("a", "2024-03-05", "-10.00", "Shopping");
  stored_tx("b", "2024-11-05", "-20.00", "Shopping");
  stored_tx("c", "2023-11-05", "-40.00", "Shopping");
  struct Case {
    const char* period;
    double outflow;
  };
  for (const Case& c : {Case{"2024", 30}, Case{"2024-03", 10}, Case{"2024-1", 0}, Case{"", 0},
                        Case{"2025", 0}}) {
    EXPECT_EQ(diagram(c.period)["totals"]["outflow"], c.outflow) << c.period;
  }
}

TEST_F(CashflowSankeyTest, TransfersStayOutUnlessTheOptionIsFalse) {
  stored_tx("fee", "2024-03-01", "-5.00", "Transfers & Fees");
  stored_tx("move", "2024-03-02", "-100.00", "Transfer");
  // Stored without a category, so once the row is written again under the same id, its transaction
  // type is the only sign of a transfer.
  auto typed = stored_tx("typed", "2024-03-03", "-1000.00");
  typed.tx_type = "transfer";
  store::upsert_transactions({typed});
  stored_tx("shop", "2024-03-04", "-1.00", "Shopping");
  struct Case {
    Value options;
    double outflow;
  };
  // Only a boolean false under the key lets transfers in, giving 5 + 100 + 1000 + 1 = 1106. The
  // text "false", 0, null and a bare array leave them out, so only the shop's 1 remains.
  for (const Case& c : {Case{Value::object(), 1}, Case{{{"exclude_transfers", "false"}}, 1},
                        Case{{{"exclude_transfers", 0}}, 1}, Case{{{"exclude_transfers", nullptr}}, 1},
                        Case{{{"exclude_transfers", true}}, 1}, Case{Value::array({false}), 1},
                        Case{{{"exclude_transfers", false}}, 1106}}) {
    EXPECT_EQ(diagram("2024-03", c.options)["totals"]["outflow"], c.outflow) << c.options;
  }
}

TEST_F(CashflowSankeyTest, CachedPerPeriodUnderFingerprintsAndOptionsDigest) {
  stored_tx("a", "2024-03-05", "-10.00", "Shopping");
  // Queries the table on each call, so every check sees the rows as the latest diagram left them.
  const auto snapshot_keys = [] { return column("SELECT snapshot_key FROM cashflow_sankey_cache"); };

  diagram("2024-03", Value::object());
  ASSERT_EQ(snapshot_keys().size(), 1u);
  EXPECT_TRUE(snapshot_keys()[0].ends_with("|44136fa355b3")) << snapshot_keys()[0];
  EXPECT_EQ(snapshot_keys()[0],
            store::compute_tx_fingerprint() + "|" + store::compute_intelligence_fingerprint() +
                "|44136fa355b3");

  // A matching row is answered as stored, without reading any transaction.
  exec(R"(UPDATE cashflow_sankey_cache SET payload_json = '{"marker":1}')");
  // The marker could not come from a computation, so seeing it proves that the cached row was
  // used.
  EXPECT_EQ(diagram("2024-03", Value::object()), Value({{"marker", 1}}));

  // Other options replace the period's row.
  diagram("2024-03", Value());
  ASSERT_EQ(snapshot_keys().size(), 1u);
  EXPECT_TRUE(snapshot_keys()[0].ends_with("|74234e98afe7")) << snapshot_keys()[0];
  // The call with null options replaced the marked row, so returning to the first options computes
  // the diagram again.
  EXPECT_EQ(diagram("2024-03", Value::object())["totals"]["outflow"], 10.0);

  // New transactions change the key.
  stored_tx("b", "2024-03-06", "-5.00", "Shopping");
  EXPECT_EQ(diagram("2024-03", Value::object())["totals"]["outflow"], 15.0);
}

TEST_F(CashflowSankeyTest, AStoreThatCannotBeReadRejectsAndSavesNothing) {
  stored_tx("a", "2024-03-05", "-10.00", "Shopping");
  // The diagram needs this table, so the build itself fails and its error must name the table.
  exec("DROP TABLE transaction_intelligence");
  auto d = build_cashflow_sankey("2024-03", Value::object());
  ASSERT_FALSE(d.has_value());
  EXPECT_NE(d.error().find("transaction_intelligence"), std::string::npos) << d.error();
  EXPECT_TRUE(column("SELECT period_key FROM cashflow_sankey_cache").empty());
}

// A fingerprint that cannot be read is no key: every call computes and none saves
// (a constant key would answer old diagrams for ever).
TEST_F(CashflowSankeyTest, AnUnreadableFingerprintIsAMissAndSavesNothing) {
  stored_tx("a", "2024-03-05", "-10.00", "Shopping");
  // Unlike the dropped table above, this rename leaves the diagram computable and only takes away
  // the key to cache it under.
  exec("ALTER TABLE transaction_splits RENAME TO unreadable_splits");
  EXPECT_EQ(diagram("2024-03")["totals"]["outflow"], 10.0);
  EXPECT_TRUE(column("SELECT period_key FROM cashflow_sankey_cache").empty());
  stored_tx("b", "2024-03-06", "-5.00", "Shopping");
  // A saved first diagram would still say 10; the new total of 15 shows that this call computed
  // again.
  EXPECT_EQ(diagram("2024-03")["totals"]["outflow"], 15.0);
  EXPECT_TRUE(column("SELECT period_key FROM cashflow_sankey_cache").empty());
}

}  // namespace
}  // namespace kiru::analytics::testing
