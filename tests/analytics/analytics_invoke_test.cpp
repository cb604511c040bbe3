// The five commands through the real program's `kiru invoke`, with HOME in a
// temporary folder and the store seeded through its API.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analytics_store_fixture.h"
#include "support/json_text.h"

namespace kiru::analytics::testing {
namespace {

using json::Value;

// Each command runs as a separate process on the store that this test process fills, so rows must
// be seeded before the answer() or rejected() call that should see them.
class AnalyticsInvoke : public AnalyticsStoreTest {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so without the binary the base setup is not run and
    // gtest leaves out the test body.
    if (!std::filesystem::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    AnalyticsStoreTest::SetUp();
  }
  // The standard output of an invoke that must succeed, without its line feed.
  std::string answer(const std::string& command, const Value& args = Value::object()) {
    auto r = invoke(command, args);
    // A function that returns a value cannot use ASSERT, so a failed command is recorded here and
    // its output still goes back to the caller.
    EXPECT_EQ(r.exit_code, 0) << command << ": " << r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
  // The values are formatted straight into the SQL text, so no argument may contain a single
  // quote.
  static void balance(std::string_view account, std::string_view date, std::string_view ledger,
                      std::string_view type) {
    exec(fmt::format("INSERT INTO balance_history (account_id, snapshot_date, balance_ledger, "
                     "account_type) VALUES ('{}', '{}', '{}', '{}')",
                     account, date, ledger, type));
  }
};

TEST_F(AnalyticsInvoke, AnomaliesAnswerAtMostEightInsightItems) {
  EXPECT_EQ(answer("teller_get_anomalies"), R"({"insights":[]})");

  // Ten same-day bursts at ten merchants: ten findings.
  for (int m = 0; m < 10; ++m) {
    // Shop m is charged three times 20 + m, so the totals run from 60 for Shop 0 to 87 for Shop 9.
    // The answer keeps the eight largest and drops Shop 0 and Shop 1.
    for (int i = 0; i < 3; ++i) {
      stored_tx(fmt::format("t{}_{}", m, i), "2024-05-03", fmt::format("-{}.00", 20 + m),
                "Shopping", "expense", fmt::format("Shop {}", m));
    }
  }
  const Value answered = test::parse_json(answer("teller_get_anomalies"));
  ASSERT_EQ(answered.size(), 1u);
  const Value& items = answered["insights"];
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0]["title"], "3 charges in one day: Shop 9");
  // Comparing the whole list in iteration order makes a missing key fail as well as an added one.
  const std::vector<std::string> keys = {
      "amount_involved", "category", "confidence", "description", "detail",
      "potential_savings_annual", "potential_savings_monthly", "severity", "title", "type"};
  for (const auto& item : items) {
    std::vector<std::string> seen;
    for (const auto& [key, value] : item.items()) seen.push_back(key);
    EXPECT_EQ(seen, keys);
    EXPECT_EQ(item["category"], "");
    EXPECT_EQ(item["potential_savings_monthly"], 0);
    EXPECT_EQ(item["potential_savings_annual"], 0);
    EXPECT_EQ(item["description"], item["detail"]);
    EXPECT_EQ(item["type"], "same_day_cluster");
    // Confidence follows from severity alone: Shop 9 at 0.757 is high, Shop 2 at 0.736 is medium.
    EXPECT_EQ(item["confidence"], item["severity"].get<double>() >= 0.75 ? "high" : "medium");
  }
  EXPECT_EQ(items[0]["confidence"], "high");    // a total of 87: 0.757
  EXPECT_EQ(items[7]["confidence"], "medium");  // Shop 2, a total of 66: 0.736
}

TEST_F(AnalyticsInvoke, NetWorthTimelinesMonthlyAndDaily) {
  for (const char* command : {"teller_networth_timeline", "teller_networth_timeline_daily"}) {
    EXPECT_EQ(answer(command), R"({"timeline":[]})") << command;
  }
  // Credit balances count as debt: January is 1000.00 - 250.00 = 750.0. The card has no February
  // row and its 250.00 is not carried over, so February is 1200.5.
  balance("chk", "2024-01-31", "1000.00", "depository");
  balance("card", "2024-01-31", "250.00", "credit");
  balance("chk", "2024-02-10", "1200.50", "depository");
  EXPECT_EQ(answer("teller_networth_timeline", {{"months_back", 3}}),
            R"({"timeline":[{"month":"2024-01","net_worth":750.0},)"
            R"({"month":"2024-02","net_worth":1200.5}]})");
  // A null argument is accepted and means the same as 0, unlike the wrongly typed values below.
  EXPECT_EQ(answer("teller_networth_timeline", {{"months_back", nullptr}}),
            answer("teller_networth_timeline", {{"months_back", 0}}));
  // One day back keeps only the newest snapshot date, so the window is counted from the stored
  // data and not from today.
  EXPECT_EQ(answer("teller_networth_timeline_daily", {{"days_back", 1}}),
            R"({"timeline":[{"date":"2024-02-10","net_worth":1200.5}]})");

  // A fraction is refused, not truncated to 12, and numeric text is not converted either.
  EXPECT_EQ(rejected("teller_networth_timeline", {{"months_back", 12.5}}),
            "invalid args `months_back` for command `teller_networth_timeline`: invalid type: "
            "floating point `12.5`, expected i32");
  EXPECT_EQ(rejected("teller_networth_timeline", {{"months_back", "12"}}),
            "invalid args `months_back` for command `teller_networth_timeline`: invalid type: "
            "string \"12\", expected i32");
}

TEST_F(AnalyticsInvoke, SnapshotAndDiagramTakeTheirJsonArguments) {
  EXPECT_EQ(rejected("networth_snapshot_get", Value::object()),
            "command networth_snapshot_get missing required key range_json");
  // An empty range object is enough, and the timeline has twelve entries although this store holds
  // no balance.
  const Value snapshot = test::parse_json(answer("networth_snapshot_get", {{"range_json", Value::object()}}));
  EXPECT_EQ(snapshot["ok"], true);
  EXPECT_EQ(snapshot["timeline"].size(), 12u);

  EXPECT_EQ(rejected("cashflow_sankey_get", {{"period_key", "2024-03"}}),
            "command cashflow_sankey_get missing required key options_json");
  stored_tx("a", "2024-03-05", "-10.00", "Shopping");
  // The key must be present, but its value may be null.
  const Value d = test::parse_json(
      answer("cashflow_sankey_get", {{"period_key", "2024-03"}, {"options_json", nullptr}}));
  EXPECT_EQ(d["totals"]["outflow"], 10.0);
  // The stored key ends with the digest of the options, so null must reach the diagram as null and
  // not as an empty object, which has another digest.
  EXPECT_TRUE(column("SELECT snapshot_key FROM cashflow_sankey_cache")[0].ends_with("|74234e98afe7"));
}

}  // namespace
}  // namespace kiru::analytics::testing
