// The category-rule commands through the real program's `kiru invoke`, with HOME
// in a temporary folder.
#include <gtest/gtest.h>


#include "categorize_fixture.h"
#include "common/json.h"
#include "support/run_kiru.h"
#include "support/pattern.h"

namespace kiru::categorize::testing {
namespace {

// The commands run in a process of their own and share only the scratch HOME with the test, so
// what a test stores must reach the disk before a command can see it.
class RuleInvoke : public CategorizeTest {
 protected:
  void SetUp() override {
    // Skips the test instead of failing it when the program has not been built.
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    CategorizeTest::SetUp();
  }
  // Returns what the command wrote to stderr. The exit code is checked with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string rejected(const std::string& command, const json::Value& args) {
    auto r = invoke(command, args);
    EXPECT_EQ(r.exit_code, 1) << command << ": " << r.out;
    return r.err;
  }
  json::Value only_rule() {
    const json::Value list = resolved("category_rules_list");
    EXPECT_EQ(list["rules"].size(), 1u) << list;
    // With no rule or several, a null value comes back, so the list is not read out of range.
    return list["rules"].size() == 1 ? list["rules"][0] : json::Value();
  }
};

// Lower case on purpose for the "BLUE COFFEE" rows below: the match has to ignore case.
const std::string COFFEE = R"([{"field":"description","op":"contains","value":"coffee"}])";
const std::string FOOD = R"([{"field":"category","value":"Food & Dining"}])";

TEST_F(RuleInvoke, CreateListUpdateDelete) {
  auto r = invoke("category_rules_create", {{"conditions_json", COFFEE}, {"actions_json", FOOD}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The id is new on each run, so a pattern for a version 4 UUID checks its form and captures it
  // for the later commands.
  auto m = test::match_groups(
      r.out, R"re(\{"id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})","ok":true\}\n)re");
  ASSERT_TRUE(m) << r.out;
  const std::string id = (*m)[1];

  json::Value rule = only_rule();
  EXPECT_EQ(rule["id"], id);
  EXPECT_EQ(rule["stage"], "default");
  EXPECT_EQ(rule["source"], "manual");
  EXPECT_EQ(rule["enabled"], true);
  EXPECT_EQ(rule["match_count"], 0);
  EXPECT_EQ(rule["sort_order"], 0);
  // Conditions and actions go in as JSON text but come back as parsed values inside the rule.
  EXPECT_EQ(rule["conditions"], json::parse(COFFEE).value());
  EXPECT_EQ(rule["actions"], json::parse(FOOD).value());

  EXPECT_EQ(resolved("category_rules_update", {{"id", id},
                                               {"conditions_json", COFFEE},
                                               {"actions_json", FOOD},
                                               {"stage", "pre"},
                                               {"enabled", false}}),
            json::Value({{"ok", true}}));
  rule = only_rule();
  EXPECT_EQ(rule["stage"], "pre");
  EXPECT_EQ(rule["enabled"], false);

  // Without stage and enabled the update writes "default" and true.
  resolved("category_rules_update", {{"id", id}, {"conditions_json", "[]"}, {"actions_json", FOOD}});
  rule = only_rule();
  EXPECT_EQ(rule["stage"], "default");
  EXPECT_EQ(rule["enabled"], true);
  EXPECT_EQ(rule["conditions"], json::Value::array());

  EXPECT_EQ(rejected("category_rules_update",
                     {{"id", "x"}, {"conditions_json", COFFEE}, {"actions_json", FOOD}}),
            "Rule not found: x\n");
  // Deleting an unknown id succeeds and leaves the other rule alone, unlike an update, which
  // reports it as not found.
  EXPECT_EQ(resolved("category_rules_delete", {{"id", "x"}}), json::Value({{"ok", true}}));
  EXPECT_EQ(only_rule()["id"], id);
  EXPECT_EQ(resolved("category_rules_delete", {{"id", id}}), json::Value({{"ok", true}}));
  EXPECT_EQ(resolved("category_rules_list"), json::Value({{"rules", json::Value::array()}}));
}

TEST_F(RuleInvoke, TestListsTheTwentyNewestAndRaisesTheCount) {
  // tx01 .. tx35 on 2024-01-01 .. 2024-02-04, one a day.
  std::vector<store::CachedTransaction> txs;
  for (int day = 1; day <= 35; ++day) {
    // Day 35 becomes 35 - 31 = 4, so the last date is 2024-02-04.
    const std::string date = day <= 31 ? fmt::format("2024-01-{:02}", day)
                                       : fmt::format("2024-02-{:02}", day - 31);
    txs.push_back(tx(fmt::format("tx{:02}", day), date, "BLUE COFFEE"));
  }
  // The newest row of all, and it does not match. If the twenty newest were taken before matching,
  // only 19 coffees would be listed.
  txs.push_back(tx("tea", "2024-03-01", "GREEN TEA"));
  // The entries below must report this stored classification, not the "general" that tx() puts in
  // the transaction.
  store_transactions(txs, "Shopping");

  const json::Value created =
      resolved("category_rules_create", {{"conditions_json", COFFEE}, {"actions_json", FOOD}});
  const std::string id = created["id"].get<std::string>();

  const json::Value answer = resolved("category_rules_test", {{"id", id}});
  EXPECT_EQ(answer["rule_id"], id);
  // Counts the entries listed, capped at 20, not all 35 matching transactions.
  EXPECT_EQ(answer["match_count"], 20);
  ASSERT_EQ(answer["matches"].size(), 20u);
  // Newest first: tx35 down to tx16.
  for (int i = 0; i < 20; ++i) {
    const json::Value& entry = answer["matches"][static_cast<size_t>(i)];
    EXPECT_EQ(entry["id"], fmt::format("tx{:02}", 35 - i)) << i;
    EXPECT_EQ(entry["current_category"], "Shopping");
    EXPECT_EQ(entry["amount"], "-10.00");
  }
  EXPECT_EQ(only_rule()["match_count"], 20);

  // Testing a rule is not read-only: each run adds its listed matches to the stored count, so 20
  // becomes 40.
  resolved("category_rules_test", {{"id", id}});
  EXPECT_EQ(only_rule()["match_count"], 40);

  EXPECT_EQ(rejected("category_rules_test", {{"id", "x"}}), "Rule not found: x\n");
}

}  // namespace
}  // namespace kiru::categorize::testing
