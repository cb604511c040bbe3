// The question engine end to end in this process: a store in a scratch HOME, the
// fake model provider for the classifier and the explanation.
#include "questions/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/time.h"
#include "fakes/model_provider.h"
#include "questions/account_answers.h"
#include "questions/dispatch.h"
#include "questions/period_answers.h"
#include "questions/search_answers.h"
#include "store/cached_transactions.h"
#include "store/transactions.h"
#include "support/cached_row.h"
#include "support/scratch_home.h"
#include "support/clock.h"

namespace kiru::questions {
namespace {

// The clock is fixed in this process, so "today" is 2026-03-15, the date of the first seeded row.
// A test calls seed to have transactions and model_.configure to have a classifier; without those
// calls the engine meets an empty store and no model.
class Engine : public test::ScratchHomeTest {
 protected:
  test::FixedClock clock_{"2026-03-15T12:00:00Z"};
  static void seed() {
    store::upsert_transactions({test::posted_card_row("t1", "2026-03-15", "SQ STARBUCKS 123", "-5.75"),
                                test::posted_card_row("t2", "2026-03-12", "AMAZON REFUND", "20.00"),
                                test::posted_card_row("t3", "2026-02-10", "ACME PAYROLL", "2500.00")});
  }
  // Folds every outcome into one string to compare: the answer, "error: " with the message, or
  // "bad object: " when the result has a further key or an answer that is not text.
  static std::string answer_of(std::string_view question) {
    auto r = answer_finance_question(question);
    if (!r) return "error: " + r.error();
    const json::Value* a = json::find(*r, "answer");
    return a && a->is_string() && r->size() == 1 ? a->get<std::string>() : "bad object: " + r->dump();
  }

  test::EnvVar tz_{"TZ", "UTC"};
  fakes::FakeModelProvider model_;
};

TEST(ExtractFirstJsonObject, Table) {
  // The cut runs from the first opening brace to the one that brings the depth back to 0. Braces
  // inside quoted strings do not count, and an escaped quote does not end a string. In x
  // {"a":{"b":2}} {"c":3} the depth goes 1, 2, 1, 0, and the second object is dropped. Without
  // such a span the whole reply comes back. The cut need not be valid JSON.
  const struct {
    const char* reply;
    const char* cut;
  } cases[] = {
      {"  {\"a\":1}  ", "{\"a\":1}"},
      {"Sure! {\"handler\":\"refunds\"} Hope that helps.", "{\"handler\":\"refunds\"}"},
      {"{\"merchant\":\"a}b\"} and }", "{\"merchant\":\"a}b\"}"},
      {"{\"m\":\"q\\\"}\"}x", "{\"m\":\"q\\\"}\"}"},
      {"x {\"a\":{\"b\":2}} {\"c\":3}", "{\"a\":{\"b\":2}}"},
      {"no braces here", "no braces here"},
      {"{\"a\": {\"b\": 1} }", "{\"a\": {\"b\": 1} }"},
      {"{\"a\":{\"b\":1} tail } more", "{\"a\":{\"b\":1} tail }"},
      {"{{ unbalanced } end }", "{{ unbalanced } end }"},
      {"{ never closed", "{ never closed"},
      {"} before { only", "} before { only"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_first_json_object(c.reply), c.cut) << c.reply;
}

TEST(FixedTexts, Lengths) {
  EXPECT_EQ(text::char_count(CLASSIFIER_PROMPT), 1117u);
  EXPECT_EQ(std::count(CLASSIFIER_PROMPT.begin(), CLASSIFIER_PROMPT.end(), '\n'), 13);
  // The question is appended straight to the prompt, so this ending has to stay last.
  EXPECT_TRUE(CLASSIFIER_PROMPT.ends_with("\n\nUser question: "));
  EXPECT_EQ(text::char_count(CLASSIFICATION_HELP_ANSWER), 347u);
}

// Every handler the prompt names, in its list or in an example, is one the dispatch runs.
TEST(FixedTexts, EveryHandlerThePromptNamesIsDispatched) {
  const std::string_view prompt = CLASSIFIER_PROMPT;
  // The names stand on the single line after this heading, parted by a comma and a space; the last
  // has no comma, which ends the loop.
  const size_t from = prompt.find("Handlers:\n") + std::string_view("Handlers:\n").size();
  std::vector<std::string> names;
  for (std::string_view list = prompt.substr(from, prompt.find('\n', from) - from); !list.empty();) {
    const size_t comma = list.find(", ");
    names.emplace_back(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
  EXPECT_EQ(names.size(), 25u);
  const std::string_view marker = "{\"handler\":\"";
  for (size_t at = prompt.find(marker); at != std::string_view::npos; at = prompt.find(marker, at + 1)) {
    const size_t start = at + marker.size();
    const std::string name(prompt.substr(start, prompt.find('"', start) - start));
    // A placeholder in the handler's position is not a name to dispatch.
    if (name != "<handler_id>") names.push_back(name);
  }
  EXPECT_EQ(names.size(), 29u);  // and the four examples
  for (const std::string& name : names) {
    // The transaction list is empty, so a known handler must also have an answer for no data.
    EXPECT_NE(dispatch_query_handler(name, json::Value::object(), {}), UNMATCHED_HANDLER_ANSWER) << name;
  }
}

TEST_F(Engine, ChecksComeFirst) {
  // The store is empty for both calls, so this result shows that the query is checked before the
  // store.
  EXPECT_EQ(answer_of(" \t\n"), "error: Query cannot be empty");
  EXPECT_EQ(answer_of("What did I spend today?"), "error: No transaction data available. Sync your bank accounts first.");
  EXPECT_EQ(model_.request_count(), 0u);
}

TEST_F(Engine, LocalRoutesNeedNoModel) {
  seed();
  const auto txs = store::ensure_cached();
  // The refund question is recognised despite its outer spaces and capitals, and the answer equals
  // a direct call over the same cached list.
  EXPECT_EQ(answer_of("  Did I get a REFUND?  "), refunds(txs));
  EXPECT_EQ(answer_of("Any insights for me?"), "__insights__");
  EXPECT_EQ(answer_of("tell me a story"), CLASSIFICATION_HELP_ANSWER);
}

TEST_F(Engine, ModelVerdicts) {
  seed();
  model_.configure();
  const auto txs = store::ensure_cached();
  // A reply without a handler text gets the help answer, but a text that names no handler, such as
  // "Refunds" with a capital, gets the dispatcher's own answer. The array case works because the
  // cut takes the object out of its brackets.
  const struct {
    const char* reply;
    std::string answer;
  } cases[] = {
      {"Here you go. {\"handler\":\"income_summary\",\"params\":{}} Anything else?", income_summary(txs)},
      {"{\"handler\":\"merchant_search\",\"params\":{\"merchant\":\"st}ar\"}} }", merchant_search(txs, "st}ar", std::nullopt)},
      {"{\"handler\":\"Refunds\"}", "I couldn't understand that question. Try asking about your spending, "
                                    "subscriptions, categories, income, or specific merchants."},
      {"income_summary", std::string(CLASSIFICATION_HELP_ANSWER)},
      {"{\"handler\":7}", std::string(CLASSIFICATION_HELP_ANSWER)},
      {"{\"params\":{}}", std::string(CLASSIFICATION_HELP_ANSWER)},
      {"[{\"handler\":\"refunds\"}]", refunds(txs)},
  };
  for (const auto& c : cases) {
    model_.reply(c.reply);
    EXPECT_EQ(answer_of("Tell Me A Story"), c.answer) << c.reply;
  }
  const auto prompts = model_.prompts();
  // One prompt per case: an unusable reply does not make the engine ask the model again.
  ASSERT_EQ(prompts.size(), std::size(cases));
  EXPECT_EQ(prompts[0], std::string(CLASSIFIER_PROMPT) + "Tell Me A Story");
}

TEST_F(Engine, AFailedModelCallIsTheHelpAnswerWithoutALogLine) {
  seed();
  model_.configure();
  model_.reply_error(503, R"({"error":"overloaded"})");
  log::Capture logs;
  EXPECT_EQ(answer_of("tell me a story"), CLASSIFICATION_HELP_ANSWER);
  // A lower bound, so the test does not settle how often a failed call is tried.
  EXPECT_GE(model_.request_count(), 1u);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace kiru::questions
