/*
 * Exercises the command layer over category rules: listing them, creating them from JSON texts,
 * and trying one rule against the stored transactions. Each test fills the store through the
 * shared fixture, creates rules and compares the JSON answer as a whole, so an added or renamed
 * key fails here. Trying a rule looks at that rule by itself and reports matches without applying
 * any category.
 */
#include <gtest/gtest.h>

#include "categorize/commands.h"
#include "categorize/rules.h"
#include "categorize_fixture.h"

namespace kiru::categorize::testing {
namespace {

using RuleCommands = CategorizeTest;

constexpr const char* COFFEE_RULE = R"([{"field":"description","op":"contains","value":"coffee"}])";
constexpr const char* FOOD_ACTION = R"([{"field":"category","value":"Food"}])";

// Returns the new rule's id. A failure is recorded with EXPECT because gtest's ASSERT macros need
// a function returning void; the test then goes on with an empty id.
std::string create(const std::string& conditions, const std::string& actions,
                   std::optional<std::string> stage = std::nullopt) {
  auto created = category_rules_create(conditions, actions, stage);
  EXPECT_TRUE(created) << created.error();
  return created ? json::get_string(*created, "id") : "";
}

TEST_F(RuleCommands, ListOnAnEmptyTable) {
  EXPECT_EQ(category_rules_list().value(), json::Value({{"rules", json::Value::array()}}));
}

// `matches` is an array, so its order is part of the check: the transaction of 2 February stands
// before that of 1 February. A missing counterparty or category appears as an empty string, not as
// null or a missing key.
TEST_F(RuleCommands, TestEntriesCarryTheIntelligenceCategoryOrNothing) {
  store_transactions({tx("classified", "2024-02-02", "COFFEE ONE", "Cafe", "-3.10")}, "Food & Dining");
  store_transactions({tx("bare", "2024-02-01", "COFFEE TWO")}, "");
  const std::string id = create(COFFEE_RULE, FOOD_ACTION);

  const auto answer = category_rules_test(id).value();
  EXPECT_EQ(answer, json::Value({{"rule_id", id},
                                 {"match_count", 2},
                                 {"matches",
                                  {{{"id", "classified"},
                                    {"description", "COFFEE ONE"},
                                    {"counterparty", "Cafe"},
                                    {"amount", "-3.10"},
                                    {"date", "2024-02-02"},
                                    {"current_category", "Food & Dining"}},
                                   {{"id", "bare"},
                                    {"description", "COFFEE TWO"},
                                    {"counterparty", ""},
                                    {"amount", "-10.00"},
                                    {"date", "2024-02-01"},
                                    {"current_category", ""}}}}}));
}

TEST_F(RuleCommands, TestListsNothingForRulesThatCannotDecide) {
  store_transactions({tx("t1", "2024-02-02", "COFFEE ONE")}, "");
  // Another rule that would decide first plays no part.
  create(R"([{"field":"description","op":"contains","value":""}])", FOOD_ACTION, "pre");
  // The condition does match t1, so each of these rules is held back by something else: this one
  // by being disabled, the next by having no category action, and the last by texts that are not
  // JSON arrays.
  const std::string disabled = create(COFFEE_RULE, FOOD_ACTION);
  ASSERT_TRUE(category_rules_update(disabled, COFFEE_RULE, FOOD_ACTION, std::nullopt, false));
  const std::string no_category = create(COFFEE_RULE, R"([{"field":"tag","value":"x"}])");
  const std::string not_arrays = create("not json", "{}");

  for (const std::string& id : {disabled, no_category, not_arrays}) {
    const auto answer = category_rules_test(id).value();
    EXPECT_EQ(answer["match_count"], 0) << id;
    EXPECT_EQ(answer["matches"], json::Value::array()) << id;
  }
  // The "pre" rule contains the empty text and would match t1, so its zero also shows that trying
  // the other rules did not apply it.
  for (const auto& rule : list_category_rules()) EXPECT_EQ(rule.match_count, 0);
}

TEST_F(RuleCommands, TestOnAnEmptyStoreMatchesNothing) {
  const std::string id = create(COFFEE_RULE, FOOD_ACTION);
  EXPECT_EQ(category_rules_test(id).value(),
            json::Value({{"rule_id", id}, {"match_count", 0}, {"matches", json::Value::array()}}));
}

}  // namespace
}  // namespace kiru::categorize::testing
