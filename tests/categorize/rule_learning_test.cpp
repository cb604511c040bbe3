/*
 * Checks how a user's correction of a category turns into an "auto_learned" rule. A key is taken
 * from the counterparty or, when that is empty, from the description; a learned rule resembling
 * the key is rewritten, and otherwise a new one is created once three stored transactions of that
 * category contain the key. The tests store classified transactions first, then report a
 * correction and read the rule table and the log. The later tests hold the batch form to the same
 * outcome as one call per transaction, and to a fixed number of store reads.
 */
#include "categorize/rule_learning.h"
#include "categorize/rule_learning_testing.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "categorize/rules.h"
#include "categorize_fixture.h"
#include "common/log.h"

namespace kiru::categorize::testing {
namespace {

// Seeds the store with groups of alike transactions and filters the rule table down to the learned
// rules, so that manual ones do not disturb the counts.
class RuleLearning : public CategorizeTest {
 protected:
  // `n` stored transactions with that description and counterparty, classified as `category`.
  void store_similar(int n, const std::string& description, const std::string& counterparty,
                     const std::string& category, const std::string& prefix = "t") {
    std::vector<store::CachedTransaction> txs;
    for (int i = 0; i < n; ++i) {
      // Ids are the prefix plus a number, so a second group in the same test needs another prefix
      // or its ids would repeat the first group's. The day runs from 1 to 9 and wraps, which keeps
      // the one-digit form a valid date.
      txs.push_back(tx(prefix + std::to_string(i), "2024-03-0" + std::to_string(i % 9 + 1),
                       description, counterparty));
    }
    store_transactions(txs, category);
  }
  static std::vector<CategoryRule> learned() {
    std::vector<CategoryRule> out;
    for (auto& rule : list_category_rules()) {
      if (rule.source == "auto_learned") out.push_back(rule);
    }
    return out;
  }
};

// Three is the smallest number that creates a rule; the next test stops at two. Non-letters become
// spaces and the first three words are lowercased, so "POS DEBIT 1234 COFFEE-HOUSE #55" gives "pos
// debit coffee".
TEST_F(RuleLearning, ThreeMatchesFromADescriptionCreateARule) {
  // The count looks for the key itself in the stored texts.
  store_similar(3, "POS DEBIT COFFEE-HOUSE #55", "", "Food & Dining");
  log::Capture capture;
  auto_learn_category_rule("POS DEBIT 1234 COFFEE-HOUSE #55", "", "Food & Dining", "");

  const auto rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].conditions_json,
            R"([{"field":"counterparty","op":"contains","value":"pos debit coffee"}])");
  EXPECT_EQ(rules[0].actions_json,
            R"([{"field":"category","value":"Food & Dining"},{"field":"subcategory","value":""}])");
  EXPECT_EQ(rules[0].stage, "default");
  EXPECT_TRUE(rules[0].enabled);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::Info);
  EXPECT_EQ(lines[0].message, "[Rules] Auto-learned rule: 'pos debit coffee' \u2192 Food & Dining");
}

// Six stored transactions contain the key, but just two of them are classified as Food & Dining:
// three are Shopping and one has no classification. Counting without regard to category would
// create a rule here.
TEST_F(RuleLearning, TwoMatchesLearnNothing) {
  store_similar(2, "POS DEBIT COFFEE-HOUSE #55", "", "Food & Dining");
  store_similar(3, "POS DEBIT COFFEE-HOUSE #55", "", "Shopping", "other");  // another category
  store::upsert_transactions({tx("bare", "2024-03-09", "POS DEBIT COFFEE")});  // no intelligence row
  log::Capture capture;
  auto_learn_category_rule("POS DEBIT 1234 COFFEE-HOUSE #55", "", "Food & Dining", "");
  EXPECT_TRUE(list_category_rules().empty());
  EXPECT_TRUE(capture.lines().empty());
}

// The counterparty wins over the description "anything". The stored "blue bottle" counts for the
// key "Blue Bottle", yet the rule keeps the spelling of the correction.
TEST_F(RuleLearning, ACounterpartyKeyKeepsItsCaseAndCountsIgnoringIt) {
  store_similar(3, "CARD 99", "blue bottle", "Food & Dining");
  auto_learn_category_rule("anything", "Blue Bottle", "Food & Dining", "Coffee");
  const auto rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].conditions_json,
            R"([{"field":"counterparty","op":"contains","value":"Blue Bottle"}])");
  EXPECT_EQ(rules[0].actions_json,
            R"([{"field":"category","value":"Food & Dining"},{"field":"subcategory","value":"Coffee"}])");
}

TEST_F(RuleLearning, NothingIsLearnedWithoutAKeyOrACategory) {
  // The store holds "A B" three times, so a key "a b" would reach the threshold. That no rule
  // appears shows that single letters give no key.
  store_similar(3, "12 - A B #4", "", "Food & Dining");
  // Three rows with an empty category match the second call in full, so the empty category alone
  // must stop it.
  store_similar(3, "", "Blue Bottle", "", "bb");
  auto_learn_category_rule("12 - A B #4", "", "Food & Dining", "");
  auto_learn_category_rule("", "Blue Bottle", "", "");
  EXPECT_TRUE(list_category_rules().empty());
}

TEST_F(RuleLearning, ADisabledLearnedRuleIsEnabledAndRewrittenNotDuplicated) {
  store_similar(3, "CARD", "Blue Bottle", "Food & Dining");
  auto_learn_category_rule("CARD", "Blue Bottle", "Food & Dining", "");
  auto rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  const CategoryRule original = rules[0];
  // Disabled and moved to "post", so that the next correction shows which values it rewrites and
  // which it keeps.
  ASSERT_TRUE(update_category_rule(original.id, original.conditions_json, original.actions_json,
                                   "post", false));

  log::Capture capture;
  // A longer key that contains the rule's value; no stored transaction needed.
  auto_learn_category_rule("", "BLUE BOTTLE COFFEE", "Coffee Shops", "Espresso");
  rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  // The same id shows an update in place. Enabled and the actions change, while the stage and the
  // condition value stay as they were.
  EXPECT_EQ(rules[0].id, original.id);
  EXPECT_TRUE(rules[0].enabled);
  EXPECT_EQ(rules[0].stage, "post");
  EXPECT_EQ(rules[0].conditions_json, original.conditions_json);
  EXPECT_EQ(rules[0].actions_json,
            R"([{"field":"category","value":"Coffee Shops"},{"field":"subcategory","value":"Espresso"}])");
  // The "Auto-learned" line belongs to creation; rewriting a rule logs nothing.
  EXPECT_TRUE(capture.lines().empty());

  // A shorter key that the rule's value contains.
  auto_learn_category_rule("", "bottle", "Food & Dining", "");
  // Resemblance works in both directions and ignores case: "bottle" lies inside "Blue Bottle", as
  // that lies inside "BLUE BOTTLE COFFEE". The rule is rewritten again instead of a second one
  // being added.
  rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].actions_json,
            R"([{"field":"category","value":"Food & Dining"},{"field":"subcategory","value":""}])");
}

// The manual rule has exactly the value of the key, so a resemblance check that ignored the source
// would overwrite the user's own rule. The "pre" stage puts it first in the list.
TEST_F(RuleLearning, ManualRulesAreLeftAloneAndALearnedOneIsCreatedBeside) {
  const std::string manual_conditions =
      R"([{"field":"counterparty","op":"contains","value":"Blue Bottle"}])";
  const std::string manual_actions = R"([{"field":"category","value":"Shopping"}])";
  ASSERT_TRUE(insert_category_rule(manual_conditions, manual_actions, "pre", "manual"));
  store_similar(3, "CARD", "Blue Bottle", "Food & Dining");
  auto_learn_category_rule("CARD", "Blue Bottle", "Food & Dining", "");

  const auto rules = list_category_rules();
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].source, "manual");
  EXPECT_EQ(rules[0].conditions_json, manual_conditions);
  EXPECT_EQ(rules[0].actions_json, manual_actions);
  EXPECT_EQ(rules[1].source, "auto_learned");
}

// The key acts as an SQL LIKE pattern in the count, where "_" stands for any one character, so
// "shop_1" finds the three "shop-1" rows. The rule itself stores the underscore as typed.
TEST_F(RuleLearning, AnUnderscoreInTheKeyMatchesAnyCharacter) {
  store_similar(3, "CARD", "shop-1", "Shopping");
  auto_learn_category_rule("CARD", "shop_1", "Shopping", "");
  const auto rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].conditions_json,
            R"([{"field":"counterparty","op":"contains","value":"shop_1"}])");
}

// Three blanks are not an empty counterparty: they are neither trimmed nor replaced by the
// description. The description CARD would also have been found three times, so the rule's value
// tells which text was used.
TEST_F(RuleLearning, ABlankCounterpartyIsAKey) {
  store_similar(3, "CARD", "   ", "Shopping");
  auto_learn_category_rule("CARD", "   ", "Shopping", "");
  const auto rules = learned();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].conditions_json, R"([{"field":"counterparty","op":"contains","value":"   "}])");
}

// One correction of many ids, against a store where each key meets a different
// case: created, resembling a rule just created, counted from the description,
// a wildcard or non-ASCII key (counted by SQLite), two rows short, matched in
// both texts of one row (counted once), another category, a disabled rule.
class ManyIdLearning : public RuleLearning {
 protected:
  // Blue Bottle, the POS text, shop-1 and ACME INC reach three rows. Café Ñ, Tea and Corner stop
  // at two, and Zed has three rows of another category. Corner stands in both texts of its rows,
  // so counting texts instead of rows would give 4 and create a rule wrongly.
  void SetUp() override {
    RuleLearning::SetUp();
    store_similar(3, "CARD", "Blue Bottle", "Food", "bb");
    store_similar(3, "POS DEBIT COFFEE-HOUSE", "", "Food", "pos");
    store_similar(3, "CARD", "shop-1", "Food", "shop");
    store_similar(2, "CARD", "Caf\u00e9 \u00d1", "Food", "cafe");
    store_similar(2, "CARD", "Tea", "Food", "tea");
    store_similar(2, "CORNER SHOP", "Corner", "Food", "corner");
    store_similar(3, "CARD", "Zed", "Travel", "zed");
    store_similar(3, "ACME INC", "", "Food", "acme");
  }

  // The texts the override passes, in id order, repeats included.
  static std::vector<CorrectedTransaction> subjects() {
    // The second "Blue Bottle" meets the rule made by the first. Tea comes three times with two
    // stored rows, so repeated corrections must not add to the count. "Old Diner" has no stored
    // row and can only resemble the disabled rule.
    return {{"CARD", "Blue Bottle"},     {"CARD", "Blue Bottle"}, {"CARD", "Tea"},
            {"CARD", "Tea"},             {"CARD", "Tea"},         {"POS DEBIT 1234 COFFEE-HOUSE #55", ""},
            {"CARD", "BLUE BOTTLE COFFEE"}, {"CARD", "shop_1"},   {"CARD", "Caf\u00e9 \u00d1"},
            {"CORNER SHOP", "Corner"},   {"CARD", "Zed"},         {"ACME INC 42", ""},
            {"x", "Old Diner"}};
  }

  // Every rule as "source stage conditions actions enabled", in list order.
  static std::vector<std::string> outcome() {
    // Ids and timestamps are left out because they differ between two runs that are otherwise
    // equal.
    std::vector<std::string> out;
    for (const CategoryRule& rule : list_category_rules()) {
      out.push_back(fmt::format("{} {} {} {} {}", rule.source, rule.stage, rule.conditions_json,
                                rule.actions_json, rule.enabled));
    }
    return out;
  }

  // No rule but a disabled learned one.
  static void reset_rules() {
    // Both runs of the comparison must start from the same table, so it is emptied and the one
    // rule is written directly in SQL with a fixed id, already disabled.
    exec("DELETE FROM category_rules");
    exec(R"(INSERT INTO category_rules (id, stage, conditions_json, actions_json, enabled, source) )"
         R"(VALUES ('old', 'default', '[{"field":"counterparty","op":"contains","value":"Diner"}]', '[]', 0, )"
         R"('auto_learned'))");
  }
};

// The loop of single calls sets the expected result, and the batch has to reproduce it, log lines
// included. The transactions are not touched between the runs; only the rules are reset.
TEST_F(ManyIdLearning, OneCallLeavesTheRulesOfOneCallPerId) {
  reset_rules();
  log::Capture per_id_log;
  for (const CorrectedTransaction& one : subjects()) {
    auto_learn_category_rule(one.description, one.counterparty, "Food", "Cafe");
  }
  const std::vector<std::string> per_id = outcome();
  // Taken before the batch starts, so that it holds the number of lines from the loop alone.
  const size_t per_id_lines = per_id_log.lines().size();

  reset_rules();
  log::Capture batch_log;
  auto_learn_category_rules(subjects(), "Food", "Cafe");
  EXPECT_EQ(outcome(), per_id);
  EXPECT_EQ(batch_log.lines().size(), per_id_lines);

  // And what that is: four rules created, one per key, the disabled one rewritten.
  const std::string actions = R"([{"field":"category","value":"Food"},{"field":"subcategory","value":"Cafe"}])";
  // Doubled braces are literal ones in a fmt format string; the single pair takes the value.
  const auto rule = [&](std::string_view value) {
    return fmt::format(R"(auto_learned default [{{"field":"counterparty","op":"contains","value":"{}"}}] {} true)",
                       value, actions);
  };
  // The old Diner rule comes first, then the new ones in the order of the corrections. Tea, Café
  // Ñ, Corner and Zed are missing because they have too few Food rows, and "BLUE BOTTLE COFFEE"
  // was absorbed by the Blue Bottle rule.
  EXPECT_EQ(outcome(), (std::vector<std::string>{rule("Diner"), rule("Blue Bottle"), rule("pos debit coffee"),
                                                 rule("shop_1"), rule("acme inc")}));
  std::vector<std::string> messages;
  for (const auto& line : batch_log.lines()) messages.push_back(line.message);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "[Rules] Auto-learned rule: 'Blue Bottle' \u2192 Food",
                          "[Rules] Auto-learned rule: 'pos debit coffee' \u2192 Food",
                          "[Rules] Auto-learned rule: 'shop_1' \u2192 Food",
                          "[Rules] Auto-learned rule: 'acme inc' \u2192 Food"}));
}

// Thirteen texts repeated 1000 times make 13,000 corrections, while the number of statements must
// depend on the distinct keys alone.
TEST_F(ManyIdLearning, ThousandsOfIdsReadTheStoreAndTheRulesOnce) {
  reset_rules();
  std::vector<CorrectedTransaction> many;
  for (int i = 0; i < 1000; ++i) {
    for (const CorrectedTransaction& one : subjects()) many.push_back(one);
  }
  int scans = 0;
  int listings = 0;
  struct Counts {
    int* scans;
    int* listings;
  } counts{&scans, &listings};
  // SQLite calls this as each statement starts and passes the statement itself as the third
  // argument. The lambda captures nothing so that it converts to a C function pointer, and the
  // counters come in through the context. The counts depend on the SQL wording: rewording either
  // query means changing the text searched for here.
  auto trace = [](unsigned, void* context, void* stmt, void*) -> int {
    auto* c = static_cast<Counts*>(context);
    const std::string_view sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    *c->scans += sql.find("FROM transactions t JOIN transaction_intelligence") != std::string_view::npos;
    *c->listings += sql.find("FROM category_rules") != std::string_view::npos;
    return 0;
  };
  {
    // The trace is set after reset_rules(), whose DELETE also contains "FROM category_rules" and
    // would be counted. The inner block releases the cache lock before the learning call does its
    // own work on the store.
    auto guard = store::lock_cache_db();
    sqlite3_trace_v2(guard.db().handle(), SQLITE_TRACE_STMT, trace, &counts);
  }
  auto_learn_category_rules(many, "Food", "Cafe");
  {
    auto guard = store::lock_cache_db();
    // An event mask of zero with no callback removes the trace. It has to go before the test
    // returns, because `counts` lives on this stack frame while the connection may outlast it.
    sqlite3_trace_v2(guard.db().handle(), 0, nullptr, nullptr);
  }
  // One pass for the plain keys, one statement each for "shop_1" and "Café Ñ".
  EXPECT_EQ(scans, 3);
  // With a single listing, rules created during the call have to be remembered in memory;
  // otherwise the repeated keys would not find them.
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(learned().size(), 5u);
}

TEST(LettersToSpaces, KeepsAsciiLettersOnly) {
  // One space replaces each character, not each byte: "1" and "-" give two, and the two-byte "é"
  // with "&" and "'" gives three.
  EXPECT_EQ(letters_to_spaces("Ab1-c\xc3\xa9&'d"), "Ab  c   d");
  EXPECT_EQ(letters_to_spaces(""), "");
}

}  // namespace
}  // namespace kiru::categorize::testing
