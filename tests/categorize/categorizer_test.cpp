// The categoriser against a fake model provider in a scratch HOME: the order of
// its sources, the one prompt, reading the reply and the payee cache it leaves.
#include "categorize/categorizer.h"

#include <gtest/gtest.h>

#include "categorize/rules.h"
#include "categorize_fixture.h"
#include "common/log.h"
#include "fakes/model_provider.h"
#include "merchants/merchant_store.h"

namespace kiru::categorize::testing {
namespace {

// On a checking account a negative amount is an outflow. The bank category stays empty, so it
// cannot decide anything unless a test sets it.
CategorizerInput input(std::string description, std::string counterparty, double amount) {
  return {.description = std::move(description),
          .counterparty = std::move(counterparty),
          .category = "Uncategorized",
          .tx_type = "card_payment",
          .account_type = "checking",
          .amount = amount,
          .bank_category = {}};
}

// Keeps only messages with the categoriser's prefix, so that lines logged by the store or the
// merchant code do not upset the checks.
std::vector<std::string> categorizer_lines(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    if (line.message.starts_with("[Categorizer]")) out.push_back(line.message);
  }
  return out;
}

// The model starts out unconfigured: a test that expects requests, or wants to prove that there
// are none, calls configure() itself.
class Categorizer : public CategorizeTest {
 protected:
  void SetUp() override {
    // Has to come first, so that the merchant store is loaded under the scratch HOME of this test.
    CategorizeTest::SetUp();
    merchants::load_merchant_store();  // its own log lines come before any capture
  }
  // Stores an enabled-by-default style of rule with one condition and one action. The ASSERT
  // leaves only this helper, so after a failed insert the test is marked as failed but runs on.
  void add_rule(const std::string& contains, const std::string& field, const std::string& value) {
    json::Value conditions = {{{"field", "description"}, {"op", "contains"}, {"value", contains}}};
    json::Value actions = {{{"field", field}, {"value", value}}};
    ASSERT_TRUE(insert_category_rule(json::dump(conditions), json::dump(actions), "default", "manual"));
  }
  fakes::FakeModelProvider model_;
};

// The keys sort as "alpha|in", "alpha|out", "zeta|out", so payee 1 is the third input, 2 the
// second and 3 the first. The same payee with money going each way is two keys and is asked about
// twice, each time in its own spelling.
TEST_F(Categorizer, LeftoversAreNumberedInKeyOrderInOneGoldenPrompt) {
  model_.configure();
  model_.reply(R"({"1": "Groceries", "2": "Food & Dining", "3": "Shopping"})");
  const std::vector<CategorizerInput> inputs = {
      input("QXV 1001", "zeta", -5), input("QXV 1002", "alpha", -7), input("QXV 1003", "Alpha", 9)};

  log::Capture capture;
  const auto result = categorize_transactions(inputs);

  ASSERT_EQ(model_.request_count(), 1u);
  // The whole text is compared, so a new category or any change of wording in the prompt has to be
  // repeated here.
  EXPECT_EQ(model_.prompts()[0],
            "Categorize each transaction payee into exactly one category.\n"
            "\n"
            "Categories: Food & Dining, Groceries, Shopping, Transportation, Travel, Entertainment, "
            "Health & Medical, Utilities & Phone, Housing, Income, Insurance, Education, Software & "
            "Subscriptions, Tax, Loan & Debt, Investments, Charity & Gifts, Transfers & Fees, "
            "Personal Care, Business\n"
            "\n"
            "Payees:\n"
            "1. Alpha\n"
            "2. alpha\n"
            "3. zeta\n"
            "\n"
            "Respond with ONLY a JSON object mapping each payee number to its category. Example:\n"
            "{\"1\": \"Groceries\", \"2\": \"Food & Dining\", \"3\": \"Shopping\"}\n"
            "\n"
            "If unsure, use your best guess based on the payee name. Respond with ONLY the JSON, "
            "no other text.");
  // The inflow's answer goes through the sign-aware correction.
  EXPECT_EQ(result, (std::vector<std::string>{"Shopping", "Food & Dining", "Income"}));
  EXPECT_TRUE(categorizer_lines(capture).empty());
  // The cache holds the corrected "Income" for the inflow, not the "Groceries" of the reply.
  EXPECT_EQ(load_payee_cache(), (PayeeMap{{"alpha|in", "Income"},
                                          {"alpha|out", "Food & Dining"},
                                          {"zeta|out", "Shopping"}}));
}

TEST_F(Categorizer, ReplyProblemsLeaveLeftoversUncategorizedAndUncached) {
  model_.configure();
  // The object inside this reply would be valid JSON, but the text in front of it makes the reply
  // as a whole unreadable; the reader does not search for an object within it.
  model_.reply("Sure! Here they are: {\"1\": \"Groceries\"}");
  log::Capture capture;
  const auto result = categorize_transactions({input("QXV 1", "beta", -5), input("QXV 2", "gamma", -5)});
  EXPECT_EQ(result, (std::vector<std::string>{"Uncategorized", "Uncategorized"}));
  const auto lines = categorizer_lines(capture);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[Categorizer] Failed to parse LLM response: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" \u2014 response: Sure! Here they are: {\"1\": \"Groceries\"}"))
      << lines[0];
  // Nothing is stored, so a bad reply does not pin these payees to "Uncategorized" for later runs.
  EXPECT_TRUE(load_payee_cache().empty());
}

TEST_F(Categorizer, FencedReplyIsRead) {
  model_.configure();
  // The fence and its language tag come off before parsing. "beta|out" sorts before "gamma|out",
  // so here the numbers match the input order.
  model_.reply("```json\n{\"1\": \"Groceries\", \"2\": \"Tax\"}\n```");
  EXPECT_EQ(categorize_transactions({input("QXV 1", "beta", -5), input("QXV 2", "gamma", -5)}),
            (std::vector<std::string>{"Groceries", "Tax"}));
}

TEST_F(Categorizer, EmptyInputAsksNothingAndStillSavesTheCache) {
  model_.configure();
  EXPECT_TRUE(categorize_transactions({}).empty());
  EXPECT_EQ(model_.request_count(), 0u);
  // The save is not skipped for an empty batch: the file exists afterwards and holds an empty
  // object.
  EXPECT_EQ(read_file(data_dir() / "payee_categories.json"), "{}");
}

TEST_F(Categorizer, LocalSourcesDecideWithoutTheModel) {
  model_.configure();
  // The lower-case text still matches "QXV 7001", and it does not match "QXV 8002", which has to
  // be decided by another source.
  add_rule("qxv 7", "category", "Income");
  const std::vector<CategorizerInput> inputs = {
      input("NETFLIX.COM", "", -15.49),
      // The rule's category stands as written ...
      input("QXV 7001", "Qxv Roasters", -4.5),
      // ... while the same payee's cached answer is corrected for an outflow.
      input("QXV 8002", "Qxv Roasters", -3),
  };
  log::Capture capture;
  // The second input takes "Income" from the rule and leaves it in the cache under "qxv
  // roasters|out". The third has the same key, finds that entry, and since an outflow cannot be
  // income its answer becomes "Transfers & Fees". The order of the inputs therefore matters.
  const auto result = categorize_transactions(inputs);
  EXPECT_EQ(result, (std::vector<std::string>{"Entertainment", "Income", "Transfers & Fees"}));
  EXPECT_EQ(model_.request_count(), 0u);
  EXPECT_TRUE(categorizer_lines(capture).empty());
  // The correction changes the answer given out, not the entry: the cache still holds the rule's
  // own category.
  EXPECT_EQ(load_payee_cache().at("qxv roasters|out"), "Income");
}

// A batch large enough to be decided in lanes and blocks answers as the inputs
// one after another would: a lane or block that starts at the cache hit of the
// payee a rule decided at the end of the one before still finds it.
TEST_F(Categorizer, ALargeBatchDecidesInInputOrder) {
  model_.configure();
  add_rule("qxv 7", "category", "Income");
  // 12,004 inputs go in two lanes, the second starting at a "QXV 8002"; of
  // 18,006, the second block of 16,384 starts at one, as do the lanes of the first.
  for (const auto& [in_front, triples] : {std::pair{4, 4000}, std::pair{6, 6000}}) {
    // Clears the entry the first round left for "qxv roasters|out"; with it still there, the
    // second round would find the payee even if a block failed to pass it on.
    write_file(data_dir() / "payee_categories.json", "{}");
    std::vector<CategorizerInput> inputs(in_front, input("NETFLIX.COM", "", -9.99));
    std::vector<std::string> expected(in_front, "Entertainment");
    // In each triple the second input depends on the first: only the rule's answer for "QXV 7001"
    // puts the payee in the cache. A lane that missed it would leave "QXV 8002" for the model, and
    // both the answers and the request count would show it.
    for (int i = 0; i < triples; ++i) {
      inputs.push_back(input("QXV 7001", "Qxv Roasters", -4.5));
      inputs.push_back(input("QXV 8002", "Qxv Roasters", -3));
      inputs.push_back(input("NETFLIX.COM", "", -15.49));
      expected.insert(expected.end(), {"Income", "Transfers & Fees", "Entertainment"});
    }
    // Pins the boundary to a cache hit: 4 + 3 * 1999 + 1 = 6002, half of 12,004, and 6 + 3 * 5459
    // + 1 = 16384. Changing the number of inputs in front or the length of the triple moves it,
    // and the test would no longer cover the case it is for.
    ASSERT_EQ(inputs[triples == 4000 ? 6002 : 16384].description, "QXV 8002");
    EXPECT_EQ(categorize_transactions(inputs), expected) << inputs.size() << " inputs";
    EXPECT_EQ(model_.request_count(), 0u);
    EXPECT_EQ(load_payee_cache().at("qxv roasters|out"), "Income");
  }
}

TEST_F(Categorizer, TheBanksCategoryDecidesWhatNoLocalSourceKnows) {
  model_.configure();
  // One answer is enough, because only the input whose bank category is "Other" is left for the
  // model.
  model_.reply(R"({"1": "Shopping"})");
  auto with_bank = [](CategorizerInput in, std::string bank) {
    in.bank_category = std::move(bank);
    return in;
  };
  const auto result = categorize_transactions({
      with_bank(input("QXV 9001", "", -4.5), "Food & Dining"),
      with_bank(input("NETFLIX.COM", "", -15.49), "Shopping"),  // the merchant knows better
      with_bank(input("QXV 9002", "", -8), "Other"),            // says nothing
      with_bank(input("QXV 9003", "", 12), "Groceries"),        // as the bank gave it
      with_bank(input("QXV 9004", "", -8), " restaurants "),    // the bank's own name for ours
      with_bank(input("QXV 9005", "", -30), "Gas"),
      with_bank(input("QXV 9006", "", -1650), "Mortgage & Rent"),
      with_bank(input("QXV 9007", "", -90), "Bills and Utilities"),
      with_bank(input("QXV 9008", "", -5), "Food & Drink: Coffee"),
  });
  EXPECT_EQ(result, (std::vector<std::string>{"Food & Dining", "Entertainment", "Shopping", "Groceries",
                                              "Food & Dining", "Transportation", "Housing", "Utilities & Phone",
                                              "Food & Dining"}));
  ASSERT_EQ(model_.request_count(), 1u);
  // The blank line right after payee 1 shows that the list ends there. Without a counterparty the
  // payee is shown by its description.
  EXPECT_NE(model_.prompts()[0].find("Payees:\n1. QXV 9002\n\n"), std::string::npos) << model_.prompts()[0];
  EXPECT_EQ(load_payee_cache().size(), 2u);  // the merchant's and the model's answers only
}

TEST_F(Categorizer, RuleWithOnlyASubcategoryDoesNotDecide) {
  model_.configure();
  // The rule below matches this input but sets no category, so the input stays open and the
  // model's answer counts.
  model_.reply(R"({"1": "Groceries"})");
  add_rule("qxv 7", "subcategory", "Coffee");
  EXPECT_EQ(categorize_transactions({input("QXV 7001", "Qxv Roasters", -4.5)}),
            (std::vector<std::string>{"Groceries"}));
  EXPECT_EQ(model_.request_count(), 1u);
}

TEST_F(Categorizer, WithoutAModelOnlyTheMissingConfigurationIsLogged) {
  log::Capture capture;
  const auto result = categorize_transactions({input("QXV 1", "beta", -5)});
  EXPECT_EQ(result, (std::vector<std::string>{"Uncategorized"}));
  // Takes every captured line, not just those with the categoriser's prefix, so an unexpected
  // message from elsewhere fails the test too.
  std::vector<std::string> all;
  for (const auto& line : capture.lines()) all.push_back(line.message);
  EXPECT_EQ(all, (std::vector<std::string>{
                     "[Categorizer] No LLM configured, skipping AI categorization"}));
  EXPECT_EQ(model_.request_count(), 0u);
}

// A number in the reply stands for the key at that position counted from 1, so "3" is "c|in". A
// bad member is dropped on its own and the good ones beside it are kept.
TEST(CategorizationReply, MembersThatDoNotNameAListedCategoryAreSkipped) {
  const std::vector<std::string> keys = {"a|out", "b|out", "c|in"};
  using Answers = std::map<std::string, std::string>;
  struct Case {
    const char* reply;
    Answers want;
  };
  // Category names must match exactly, so "food & dining" and " Shopping" are dropped. Numbers
  // must be whole and in range: "+3" is accepted, while "0", "4", "1.0", " 1" and one too large
  // for an integer are not. Valid JSON that is not an object gives no answers.
  const Case cases[] = {
      {R"({"1": "Groceries", "2": "Shopping", "3": "Income"})",
       {{"a|out", "Groceries"}, {"b|out", "Shopping"}, {"c|in", "Income"}}},
      {"  ```json```json\n{\"2\": \"Tax\"}\n``````  ", {{"b|out", "Tax"}}},
      {R"({"1": "food & dining", "2": " Shopping", "3": "Cars"})", {}},
      {R"({"0": "Tax", "4": "Tax", "-1": "Tax", "1.0": "Tax", " 1": "Tax", "x": "Tax"})", {}},
      {R"({"+3": "Tax", "2": 7, "99999999999999999999": "Tax"})", {{"c|in", "Tax"}}},
      // Byte order of names: "1" comes after "01" and wins; a repeated name keeps its last value.
      {R"({"1": "Tax", "01": "Housing", "2": "Tax", "2": "Travel"})",
       {{"a|out", "Tax"}, {"b|out", "Travel"}}},
      {R"(["Groceries", "Shopping"])", {}},
      {R"("Groceries")", {}},
  };
  for (const auto& c : cases) {
    log::Capture capture;
    EXPECT_EQ(parse_categorization_reply(c.reply, keys), c.want) << c.reply;
    // Only a reply that is not JSON is logged; one that parses but holds nothing usable passes
    // silently.
    EXPECT_TRUE(capture.lines().empty()) << c.reply;
  }
}

TEST(CategorizationReply, UnreadableReplyIsLoggedWithItsFirst200BytesWholeCharacters) {
  // "é" takes bytes 199 and 200, so the excerpt stops before it.
  const std::string reply = std::string(199, 'x') + "\u00e9" + std::string(50, 'y');
  log::Capture capture;
  EXPECT_TRUE(parse_categorization_reply(reply, {"a|out"}).empty());
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string line = capture.lines()[0].message;
  EXPECT_TRUE(line.starts_with("[Categorizer] Failed to parse LLM response: ")) << line;
  EXPECT_TRUE(line.ends_with(" \u2014 response: " + std::string(199, 'x'))) << line;
  EXPECT_EQ(capture.lines()[0].level, log::Level::Warn);

  // Started while the first capture is still alive, it holds just the line logged after it began.
  log::Capture short_one;
  parse_categorization_reply("  nope ", {"a|out"});
  ASSERT_EQ(short_one.lines().size(), 1u);
  // The excerpt quotes the reply as it came, with its outer blanks.
  EXPECT_TRUE(short_one.lines()[0].message.ends_with(" \u2014 response:   nope "));
}

TEST(CategorizationPrompt, PayeeLinesCountFromTheFirstNumber) {
  const std::map<std::string, std::string> payees = {{"a|in", "A Co"}, {"b", "B"}};
  // The second argument is the count of payees already numbered, so 0 starts at "1." and 9 at
  // "10.". Lines follow the order of the keys passed in, not that of the map.
  EXPECT_EQ(number_payees_for_prompt({"b", "a|in"}, 0, payees),
            (std::vector<std::string>{"1. B", "2. A Co"}));
  EXPECT_EQ(number_payees_for_prompt({"a|in"}, 9, payees), (std::vector<std::string>{"10. A Co"}));
}

}  // namespace
}  // namespace kiru::categorize::testing
