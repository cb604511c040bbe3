/*
 * Covers category rules from the bottom up: reading conditions and actions from JSON, testing one
 * condition against one transaction, storing and ordering rules, and choosing the rule that
 * decides. Stored texts are not validated on insert, so the tests pin down how malformed ones
 * behave when they are read later. Rules are tried in list order, by stage and then sort order,
 * and the first whose conditions hold and whose actions give a category or subcategory wins. Such
 * a decision raises that rule's match count, which the store tests read back to see which rule was
 * used.
 */
#include "categorize/rules.h"
#include "categorize/rules_testing.h"

#include <gtest/gtest.h>


#include "categorize_fixture.h"
#include "common/log.h"
#include "common/uuid.h"
#include "support/pattern.h"

namespace kiru::categorize::testing {
namespace {

// ---- One condition against one transaction ----

struct ConditionCase {
  // Becomes the suffix of the gtest name, so it must be unique in the table and made of letters,
  // digits and underscores.
  const char* name;
  const char* condition;  // one JSON element of a conditions array
  const char* description;
  const char* counterparty;
  // Already a number here, unlike the condition's value, which is text in the JSON and is
  // converted during the comparison.
  double amount;
  const char* account_id;
  bool holds;
};

// Found by gtest through the type's namespace. Without it a failing case would be printed as raw
// bytes, mostly pointers.
void PrintTo(const ConditionCase& c, std::ostream* os) { *os << c.name; }

class ConditionMatches : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(ConditionMatches, ByFieldAndOperator) {
  const ConditionCase& c = GetParam();
  // The parser takes a whole array, so the single element is wrapped in brackets first.
  const auto conditions = parse_rule_conditions(std::string("[") + c.condition + "]");
  // An element the parser drops would leave conditions[0] out of range, so this has to stop the
  // test.
  ASSERT_EQ(conditions.size(), 1u) << c.condition;
  EXPECT_EQ(rule_condition_matches(conditions[0], c.description, c.counterparty, c.amount,
                                   c.account_id),
            c.holds);
}

// Text comparison ignores case for ASCII letters, but account ids must match exactly. Amounts are
// equal when they differ by less than 0.01: 12.345 against "12.34" differs by 0.005 and holds,
// 12.36 differs by 0.02 and does not. A value that is not a plain number in text counts as zero,
// so the JSON number 50 makes "gt" compare with 0, and 0.5 passes. An unknown field, an unknown
// operator or one that does not suit the field makes the condition false.
INSTANTIATE_TEST_SUITE_P(
    Table, ConditionMatches,
    ::testing::Values(
        ConditionCase{"description_is_ignores_ascii_case",
                      R"({"field":"description","op":"is","value":"coffee house"})",
                      "COFFEE HOUSE", "", 0, "", true},
        ConditionCase{"description_is_not_same_text",
                      R"({"field":"description","op":"is_not","value":"Coffee House"})",
                      "COFFEE HOUSE", "", 0, "", false},
        ConditionCase{"description_is_keeps_non_ascii_case",
                      R"({"field":"description","op":"is","value":"caf\u00e9"})",
                      "CAF\xc3\x89", "", 0, "", false},
        ConditionCase{"counterparty_contains_ignores_case",
                      R"({"field":"counterparty","op":"contains","value":"JOE"})", "", "Cafe Joe's",
                      0, "", true},
        ConditionCase{"counterparty_does_not_contain",
                      R"({"field":"counterparty","op":"does_not_contain","value":"tea"})", "",
                      "Cafe Joe", 0, "", true},
        ConditionCase{"account_id_is_keeps_case",
                      R"({"field":"account_id","op":"is","value":"ACC_1"})", "", "", 0, "acc_1",
                      false},
        ConditionCase{"account_id_is_exact", R"({"field":"account_id","op":"is","value":"acc_1"})",
                      "", "", 0, "acc_1", true},
        ConditionCase{"empty_account_id_is_empty", R"({"field":"account_id","op":"is"})", "", "",
                      0, "", true},
        ConditionCase{"amount_is_within_a_cent",
                      R"({"field":"amount","op":"is","value":"12.34"})", "", "", 12.345, "", true},
        ConditionCase{"amount_is_not_two_cents_off",
                      R"({"field":"amount","op":"is","value":"12.34"})", "", "", 12.36, "", false},
        ConditionCase{"amount_is_not", R"({"field":"amount","op":"is_not","value":"12.34"})", "",
                      "", 12.36, "", true},
        // The difference of 0 and 0.01 is exactly 0.01: the cent itself is outside.
        ConditionCase{"amount_is_not_one_cent_off",
                      R"({"field":"amount","op":"is","value":"0"})", "", "", 0.01, "", false},
        ConditionCase{"amount_is_just_under_a_cent_off",
                      R"({"field":"amount","op":"is","value":"0"})", "", "", 0.0099, "", true},
        ConditionCase{"amount_is_not_one_cent_off_holds",
                      R"({"field":"amount","op":"is_not","value":"0"})", "", "", 0.01, "", true},
        ConditionCase{"amount_is_not_just_under_a_cent_off",
                      R"({"field":"amount","op":"is_not","value":"0"})", "", "", 0.0099, "", false},
        ConditionCase{"amount_is_signed", R"({"field":"amount","op":"is","value":"12.34"})", "",
                      "", -12.34, "", false},
        ConditionCase{"amount_gt", R"({"field":"amount","op":"gt","value":"50"})", "", "", 50.5, "",
                      true},
        ConditionCase{"amount_gt_equal_is_false", R"({"field":"amount","op":"gt","value":"50"})",
                      "", "", 50, "", false},
        ConditionCase{"amount_gt_json_number_compares_with_zero",
                      R"({"field":"amount","op":"gt","value":50})", "", "", 0.5, "", true},
        ConditionCase{"amount_gt_json_number_negative_amount",
                      R"({"field":"amount","op":"gt","value":50})", "", "", -0.5, "", false},
        ConditionCase{"amount_lt_negative", R"({"field":"amount","op":"lt","value":"-10"})", "", "",
                      -20, "", true},
        ConditionCase{"amount_gte", R"({"field":"amount","op":"gte","value":"1e1"})", "", "", 10,
                      "", true},
        ConditionCase{"amount_lte", R"({"field":"amount","op":"lte","value":"+10"})", "", "", 10.5,
                      "", false},
        ConditionCase{"amount_value_with_currency_sign_is_zero",
                      R"({"field":"amount","op":"is","value":"$5"})", "", "", 0, "", true},
        ConditionCase{"amount_value_with_blanks_is_zero",
                      R"({"field":"amount","op":"is","value":" 5"})", "", "", 5, "", false},
        ConditionCase{"contains_empty_always_holds",
                      R"({"field":"description","op":"contains","value":""})", "", "", 0, "", true},
        ConditionCase{"does_not_contain_empty_never_holds",
                      R"({"field":"description","op":"does_not_contain","value":""})", "anything",
                      "", 0, "", false},
        ConditionCase{"op_in_capitals_is_false",
                      R"({"field":"description","op":"IS","value":"coffee"})", "coffee", "", 0, "",
                      false},
        ConditionCase{"field_with_capital_is_false",
                      R"({"field":"Description","op":"is","value":"coffee"})", "coffee", "", 0, "",
                      false},
        ConditionCase{"contains_on_amount_is_false",
                      R"({"field":"amount","op":"contains","value":"1"})", "", "", 1, "", false},
        ConditionCase{"gt_on_description_is_false",
                      R"({"field":"description","op":"gt","value":"a"})", "b", "", 0, "", false}),
    [](const ::testing::TestParamInfo<ConditionCase>& info) { return std::string(info.param.name); });

// A bad element is dropped without spoiling its neighbours. A condition needs text for both field
// and op, so the second, third and fourth elements go. A value that is null or an array does not
// drop the element but turns into an empty string, which leaves three conditions.
TEST(RuleParsing, ElementsAreReadOneByOne) {
  EXPECT_EQ(parse_rule_conditions(
                R"([{"field":"description","op":"is","value":"a"},
                    {"field":"amount","value":"1"},
                    {"field":1,"op":"is"},
                    "text",
                    {"field":"amount","op":"gt","value":null},
                    {"field":"amount","op":"gt","value":[1]}])"),
            (std::vector<RuleCondition>{
                {"description", "is", "a"}, {"amount", "gt", ""}, {"amount", "gt", ""}}));
  // An action needs just a field: the element with a value alone is dropped, and "tag" without a
  // value is kept with an empty one.
  EXPECT_EQ(parse_rule_actions(R"([{"field":"category","value":"Food"},{"value":"x"},{"field":"tag"}])"),
            (std::vector<RuleAction>{{"category", "Food"}, {"tag", ""}}));
  // A text that is no JSON, or JSON that is not an array, gives an empty list and no error. The
  // lone object would be a valid element, so it shows that the surrounding array is required.
  for (const char* text : {"", "not json", "{}", R"({"field":"a","op":"is"})", "null", "[1,2]"}) {
    EXPECT_TRUE(parse_rule_conditions(text).empty()) << text;
    EXPECT_TRUE(parse_rule_actions(text).empty()) << text;
  }
}

// ---- Rules in the store ----

using RulesStore = CategorizeTest;

// A failed insert is recorded without ending the test, and the empty id returned then matches no
// stored rule.
std::string add_rule(std::string_view conditions, std::string_view actions,
                     std::string_view stage = "default", std::string_view source = "manual") {
  auto id = insert_category_rule(conditions, actions, stage, source);
  EXPECT_TRUE(id) << id.error();
  return id.value_or("");
}

// The result points into the caller's vector, so it is valid only while that vector lives and is
// not changed; null means the id is not there.
const CategoryRule* find_rule(const std::vector<CategoryRule>& rules, std::string_view id) {
  for (const auto& rule : rules) {
    if (rule.id == id) return &rule;
  }
  return nullptr;
}

// Reads the table anew on each call, so it sees counts raised since the last listing. The list
// stays in a local because find_rule points into it. A missing rule gives -1, which cannot be
// mistaken for a count of 0.
int64_t match_count_of(std::string_view id) {
  const auto rules = list_category_rules();
  const CategoryRule* rule = find_rule(rules, id);
  return rule ? rule->match_count : -1;
}

constexpr std::string_view COFFEE_CONDITION = R"([{"field":"description","op":"contains","value":"coffee"}])";

// Neither the JSON texts nor the stage name is checked on the way in, and all three come back
// unchanged.
TEST_F(RulesStore, InsertStoresTheTextsWithTheTableDefaults) {
  const std::string id = add_rule("not json", "{}", "Weird", "manual");
  // The form of a random UUID, version 4: the third group starts with 4, and the fourth with 8, 9,
  // a or b.
  EXPECT_TRUE(test::full_match(id, "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
      << id;
  const auto rules = list_category_rules();
  ASSERT_EQ(rules.size(), 1u);
  const CategoryRule& rule = rules[0];
  EXPECT_EQ(rule.id, id);
  EXPECT_EQ(rule.stage, "Weird");
  EXPECT_EQ(rule.conditions_json, "not json");
  EXPECT_EQ(rule.actions_json, "{}");
  EXPECT_TRUE(rule.enabled);
  EXPECT_EQ(rule.sort_order, 0);
  EXPECT_EQ(rule.source, "manual");
  EXPECT_EQ(rule.match_count, 0);
  EXPECT_TRUE(test::full_match(rule.created_at, R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"));
  EXPECT_EQ(rule.updated_at, rule.created_at);
}

// The rules are created in an order unlike the expected one, so creation order cannot pass by
// chance. "Pre" with a capital is not the stage "pre" and falls behind "post" with the unknown
// stages.
TEST_F(RulesStore, ListsStagesPreDefaultPostThenOthersThenSortOrder) {
  const std::string post = add_rule(COFFEE_CONDITION, "[]", "post");
  const std::string other = add_rule(COFFEE_CONDITION, "[]", "Pre");
  const std::string def_late = add_rule(COFFEE_CONDITION, "[]", "default");
  const std::string pre = add_rule(COFFEE_CONDITION, "[]", "pre");
  const std::string def_early = add_rule(COFFEE_CONDITION, "[]", "default");
  // Within "default" the lower sort order comes first. def_late was created before def_early, so
  // -1 against 5 has to turn the two around.
  exec("UPDATE category_rules SET sort_order = 5 WHERE id = '" + def_late + "'");
  exec("UPDATE category_rules SET sort_order = -1 WHERE id = '" + def_early + "'");
  update_category_rule(pre, COFFEE_CONDITION, "[]", "pre", false).value();  // disabled rules are listed

  std::vector<std::string> ids;
  for (const auto& rule : list_category_rules()) ids.push_back(rule.id);
  EXPECT_EQ(ids, (std::vector<std::string>{pre, def_early, def_late, post, other}));
}

TEST_F(RulesStore, UnreadableRowsAreLeftOutSilently) {
  const std::string good = add_rule(COFFEE_CONDITION, "[]");
  const std::string bad = add_rule(COFFEE_CONDITION, "[]");
  // SQLite lets a text stay in a numeric column when it cannot be converted, which makes a row
  // that cannot be read as a rule. It must not hide the good row beside it.
  exec("UPDATE category_rules SET sort_order = 'first' WHERE id = '" + bad + "'");
  log::Capture capture;
  const auto rules = list_category_rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].id, good);
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(RulesStore, UpdateRewritesFourValuesAndKeepsTheRest) {
  const std::string id = add_rule(COFFEE_CONDITION, "[]", "pre", "auto_learned");
  // Raises the count to 1, so that an update resetting it to 0 would show.
  bump_rule_match_count(id);
  // The timestamps have a resolution of one second, so an update straight after the insert could
  // leave the same text. Dating the row back to 2020 makes a changed updated_at and an untouched
  // created_at visible.
  exec("UPDATE category_rules SET created_at = '2020-01-01 00:00:00', "
       "updated_at = '2020-01-01 00:00:00'");

  ASSERT_TRUE(update_category_rule(id, "[1]", "[2]", "post", false));
  const auto rules = list_category_rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].conditions_json, "[1]");
  EXPECT_EQ(rules[0].actions_json, "[2]");
  EXPECT_EQ(rules[0].stage, "post");
  EXPECT_FALSE(rules[0].enabled);
  EXPECT_EQ(rules[0].source, "auto_learned");
  EXPECT_EQ(rules[0].match_count, 1);
  EXPECT_EQ(rules[0].created_at, "2020-01-01 00:00:00");
  EXPECT_NE(rules[0].updated_at, "2020-01-01 00:00:00");
}

// The two operations treat an unknown id differently: an update reports an error naming it, while
// a delete succeeds, since the rule is absent either way. The count afterwards shows that the
// existing rule was not touched.
TEST_F(RulesStore, UnknownIdsFailToUpdateAndDeleteQuietly) {
  const std::string id = add_rule(COFFEE_CONDITION, "[]");
  EXPECT_EQ(update_category_rule("x", COFFEE_CONDITION, "[]", "default", true).error(), "Rule not found: x");
  EXPECT_TRUE(delete_category_rule("x"));
  EXPECT_EQ(list_category_rules().size(), 1u);
  EXPECT_TRUE(delete_category_rule(id));
  EXPECT_TRUE(list_category_rules().empty());
}

TEST_F(RulesStore, StoreErrorsCarryTheOperationsText) {
  const std::string id = add_rule(COFFEE_CONDITION, "[]");
  // Each trigger makes SQLite refuse one kind of statement with the message "no", which has to
  // follow the operation's own prefix. The rule is inserted before the triggers exist, because
  // afterwards no insert gets through.
  exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON category_rules BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER refuse_update BEFORE UPDATE ON category_rules BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER refuse_delete BEFORE DELETE ON category_rules BEGIN SELECT RAISE(ABORT, 'no'); END;");
  EXPECT_EQ(insert_category_rule(COFFEE_CONDITION, "[]", "default", "manual").error(), "Failed to create rule: no");
  EXPECT_EQ(update_category_rule(id, COFFEE_CONDITION, "[]", "default", true).error(), "Failed to update rule: no");
  EXPECT_EQ(delete_category_rule(id).error(), "Failed to delete rule: no");
  bump_rule_match_count(id);  // dropped
  // The update trigger refuses the bump as well. That function reports nothing, so the unchanged
  // count is the only sign.
  EXPECT_EQ(match_count_of(id), 0);
}

// Each case gives the rules in the order they are tried, the expected decision and the rule that
// must be counted, all against the same "BEST COFFEE" payment of -4.50.
TEST_F(RulesStore, ApplyTakesTheFirstRuleThatDecides) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rules;  // conditions, actions
    // Empty means that no rule decides. A match may have an empty category, as when a subcategory
    // alone is given.
    std::optional<RuleMatch> expected;
    int deciding;  // index of the rule whose count rises, -1 for none
  };
  const std::string food = R"([{"field":"category","value":"Food"}])";
  // Conditions within a rule are joined by "and": the description holds in the two-condition case,
  // but -4.50 is not above 0. An empty or unreadable condition list must not count as "all hold",
  // or such a rule would claim each transaction. Actions that are all empty let the search go on,
  // so there the count rises for rule 1 and not for rule 0.
  const std::vector<Case> cases = {
      {"later category action wins",
       {{std::string(COFFEE_CONDITION), R"([{"field":"category","value":"A"},{"field":"category","value":"B"}])"}},
       RuleMatch{"B", ""}, 0},
      {"subcategory alone decides",
       {{std::string(COFFEE_CONDITION), R"([{"field":"subcategory","value":"Cafe"}])"}}, RuleMatch{"", "Cafe"}, 0},
      {"empty actions pass to the next rule",
       {{std::string(COFFEE_CONDITION), R"([{"field":"category","value":""},{"field":"subcategory","value":""}])"},
        {std::string(COFFEE_CONDITION), food}},
       RuleMatch{"Food", ""}, 1},
      {"other action fields do nothing",
       {{std::string(COFFEE_CONDITION), R"([{"field":"tag","value":"x"},{"field":"category","value":"Food"}])"}},
       RuleMatch{"Food", ""}, 0},
      {"empty condition list never matches", {{"[]", food}}, std::nullopt, -1},
      {"conditions object never matches", {{R"({"field":"description","op":"contains","value":""})", food}},
       std::nullopt, -1},
      {"conditions not JSON never match", {{"contains coffee", food}}, std::nullopt, -1},
      {"every condition must hold",
       {{R"([{"field":"description","op":"contains","value":"coffee"},{"field":"amount","op":"gt","value":"0"}])", food}},
       std::nullopt, -1},
      {"empty account id satisfies an empty account condition",
       {{R"([{"field":"account_id","op":"is","value":""}])", food}}, RuleMatch{"Food", ""}, 0},
      {"first of two deciding rules wins",
       {{std::string(COFFEE_CONDITION), R"([{"field":"category","value":"First"}])"}, {std::string(COFFEE_CONDITION), food}},
       RuleMatch{"First", ""}, 0},
  };
  for (const Case& c : cases) {
    // Rules left from the case before would come first and decide in place of the new ones.
    exec("DELETE FROM category_rules");
    std::vector<std::string> ids;
    for (const auto& [conditions, actions] : c.rules) ids.push_back(add_rule(conditions, actions));
    EXPECT_EQ(apply_category_rules("BEST COFFEE", "", "-4.50", ""), c.expected) << c.name;
    for (size_t i = 0; i < ids.size(); ++i) {
      // With `deciding` at -1 no index is equal to it, so each rule is expected to stay at 0.
      // Checking all of the rules also catches a count raised for one that matched but did not
      // decide.
      EXPECT_EQ(match_count_of(ids[i]), static_cast<int>(i) == c.deciding ? 1 : 0) << c.name;
    }
  }
}

TEST_F(RulesStore, ApplySkipsDisabledRulesAndReadsTheAmountText) {
  const std::string disabled = add_rule(COFFEE_CONDITION, R"([{"field":"category","value":"Off"}])");
  // In the "pre" stage this rule would be tried first and matches "COFFEE" in each call below, so
  // only being disabled keeps it from deciding.
  ASSERT_TRUE(update_category_rule(disabled, COFFEE_CONDITION, R"([{"field":"category","value":"Off"}])",
                                   "pre", false));
  add_rule(R"([{"field":"amount","op":"lt","value":"0"}])", R"([{"field":"category","value":"Out"}])");
  add_rule(R"([{"field":"amount","op":"is","value":"0"}])", R"([{"field":"category","value":"Zero"}])");

  // The amount arrives as text. "-4.50" is below 0 and gives Out; "abc" cannot be read, counts as
  // 0 and gives Zero; "4.50" satisfies neither condition.
  EXPECT_EQ(apply_category_rules("COFFEE", "", "-4.50", ""), (RuleMatch{"Out", ""}));
  EXPECT_EQ(apply_category_rules("COFFEE", "", "abc", ""), (RuleMatch{"Zero", ""}));
  EXPECT_EQ(apply_category_rules("COFFEE", "", "4.50", ""), std::nullopt);
  EXPECT_EQ(match_count_of(disabled), 0);
}

TEST_F(RulesStore, BatchEvaluationCountsEveryDecision) {
  const std::string coffee = add_rule(COFFEE_CONDITION, R"([{"field":"category","value":"Food"}])");
  const std::string big = add_rule(R"([{"field":"amount","op":"lt","value":"-100"}])",
                                   R"([{"field":"category","value":"Big"}])");
  // t3 satisfies both rules, and the coffee rule, created first, takes it. t4 satisfies neither
  // and is missing from the result.
  const std::vector<RuleTestTransaction> txs = {
      {"t1", "COFFEE ONE", "", "-3", "a"},
      {"t2", "coffee two", "", "-4", "a"},
      {"t3", "Coffee three", "", "-500", "a"},
      {"t4", "TEA", "", "-5", "a"},
      {"t5", "BIG TV", "", "-900", "a"},
      {"t5", "COFFEE AGAIN", "", "-1", "a"},  // same id: the later entry replaces the first
  };
  const auto rules = list_category_rules();
  // Works on the list handed in, although the counts are raised in the table.
  const auto matches = test_category_rules(rules, txs);
  EXPECT_EQ(matches, (std::unordered_map<std::string, RuleMatch>{{"t1", {"Food", ""}},
                                                                 {"t2", {"Food", ""}},
                                                                 {"t3", {"Food", ""}},
                                                                 {"t5", {"Food", ""}}}));
  // The coffee rule decides t1, t2, t3 and the second t5, which makes 4. The first t5 is decided
  // by the other rule, whose count of 1 remains even though that result is then replaced in the
  // map.
  EXPECT_EQ(match_count_of(coffee), 4);
  EXPECT_EQ(match_count_of(big), 1);

  // Only the copies are disabled; the table still has both rules enabled. The empty result
  // therefore shows that the flag in the passed list is the one obeyed.
  std::vector<CategoryRule> disabled = rules;
  for (auto& rule : disabled) rule.enabled = false;
  EXPECT_TRUE(test_category_rules(disabled, txs).empty());
  // Still 4: a run without a decision leaves the stored counts alone.
  EXPECT_EQ(match_count_of(coffee), 4);
}

// The stored texts are embedded as JSON values, not as strings. Conditions that parse are passed
// on even when they are an object, while actions that do not parse become an empty array.
TEST(RuleJson, ThePagesForm) {
  CategoryRule rule{"r1", "pre", R"({"field":"description"})", "not json", false, -3, "manual",
                    42, "2024-01-01 00:00:00", "2024-01-02 00:00:00"};
  EXPECT_EQ(category_rule_json(rule), json::Value({{"id", "r1"},
                                                   {"stage", "pre"},
                                                   {"conditions", {{"field", "description"}}},
                                                   {"actions", json::Value::array()},
                                                   {"enabled", false},
                                                   {"sort_order", -3},
                                                   {"source", "manual"},
                                                   {"match_count", 42},
                                                   {"created_at", "2024-01-01 00:00:00"},
                                                   {"updated_at", "2024-01-02 00:00:00"}}));
  rule.actions_json = R"([{"field":"category","value":"Food"}])";
  // The dump writes object keys in alphabetical order, so the exact string can be compared
  // whatever order the fields are filled in.
  EXPECT_EQ(json::dump(category_rules_json({rule})),
            R"([{"actions":[{"field":"category","value":"Food"}],"conditions":{"field":"description"},)"
            R"("created_at":"2024-01-01 00:00:00","enabled":false,"id":"r1","match_count":42,)"
            R"("sort_order":-3,"source":"manual","stage":"pre","updated_at":"2024-01-02 00:00:00"}])");
  // No rules must give an empty array, not null, so that a reader can loop over it in either case.
  EXPECT_EQ(category_rules_json({}), json::Value::array());
}

}  // namespace
}  // namespace kiru::categorize::testing
