// Financial plan generation in a scratch HOME: the snapshot test, the account
// sums, the cache, the two model attempts against the fake provider, and the
// small text rules.
#include "insights/plan_generation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "fakes/model_provider.h"
#include "insights/deterministic_plan.h"
#include "merchants/merchant_store.h"
#include "store/accounts.h"
#include "store/cached_results.h"
#include "store/cached_results_testing.h"
#include "store/intelligence.h"
#include "store/transactions.h"
#include "store/wipe.h"
#include "analysis/smart_analysis.h"
#include "support/scratch_home.h"

namespace kiru::insights {
namespace {

using json::Value;

TEST(PlanText, ExtractJsonObject) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(Here it is: {"a":1} thanks)", R"({"a":1})"},
      {"```json\n{\"a\":{\"b\":2}}\n```", R"({"a":{"b":2}})"},
      {R"([{"a":1},{"b":2}])", R"({"a":1})"},
      {R"({"a":1}{"b":2})", R"({"a":1})"},
      {R"(x {"a":"}\"}"} y)", R"({"a":"}\"}"})"},
      {R"(} {"a":1})", std::nullopt},
      {"  \n ", std::nullopt},
      {"no braces", std::nullopt},
      {R"(  {"whole":true}  )", R"({"whole":true})"},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(extract_json_object_text(reply), expected) << reply;
}

TEST(PlanText, AccountTypesAndTruncation) {
  for (const char* t : {" Credit ", "MORTGAGE", "loan", "line_of_credit"}) EXPECT_TRUE(is_debt_account_type(t)) << t;
  for (const char* t : {"Savings", "depository", " cash", "CHECKING"}) EXPECT_TRUE(is_cash_account_type(t)) << t;
  for (const char* t : {"investment", "line of credit", ""}) {
    EXPECT_FALSE(is_debt_account_type(t)) << t;
    EXPECT_FALSE(is_cash_account_type(t)) << t;
  }
  EXPECT_EQ(truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(truncate_chars("hi", 5), "hi");
}

TEST(PlanText, PromptsEndWithThePayload) {
  const std::string full = full_plan_prompt("{}");
  EXPECT_EQ(full.size(), 3102u + 2);
  EXPECT_TRUE(full.starts_with("You are Kiru, a CFP-style financial planning engine.\nReturn ONLY one valid JSON object."));
  EXPECT_TRUE(full.ends_with("9. Return valid JSON object only.\n\nINPUT DATA:\n{}"));
  const std::string short_prompt = short_plan_prompt("{}");
  EXPECT_EQ(text::char_count(short_prompt), 298u + 2);
  EXPECT_TRUE(short_prompt.ends_with("must sum to 100.\nData:\n{}"));
}

class PlanGeneration : public test::ScratchHomeTest {
 protected:
  // One transaction and a snapshot current for it; one depository account of 1000.
  void store_current_snapshot(std::string_view version = "v2-sign-aware", Value groups = Value::object(),
                              Value categories = Value::array()) {
    store::CachedTransaction t;
    t.id = "t1";
    t.account_id = "chk";
    t.amount = "-10.00";
    t.date = "2026-01-05";
    t.description = "NETFLIX";
    t.status = "posted";
    store::upsert_transactions({t});
    store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"balance_available", "1000"}}});
    Value snapshot = {{"metadata", {{"merchant_revision", merchants::merchant_revision()},
                                    {"intelligence_revision", store::compute_intelligence_fingerprint()}}},
                      {"totals", {{"monthly_income_total", 5000}, {"monthly_recurring_total", 2000},
                                  {"variable_spend_total", 1500}, {"estimated_free_cash", 1500}}},
                      {"groups", std::move(groups)},
                      {"spending_categories", std::move(categories)}};
    if (!version.empty()) snapshot["metadata"]["categorizer_version"] = version;
    ASSERT_TRUE(store::save_classified_snapshot(store::compute_tx_fingerprint(), snapshot));
  }
  Result<Value> generate(const std::string& context = "") { return financial_plan_generate("", "[]", context, "{}"); }
  fakes::FakeModelProvider model_;
};

TEST_F(PlanGeneration, WithoutAModelTheBaselineComesUncached) {
  store_current_snapshot();
  log::Capture capture;
  const auto plan = generate();
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(*plan, build_deterministic_plan(5000, 2000, 1500, 1000, 0, "", "[]", "{}"));
  EXPECT_FALSE(capture.contains("[Scanner]"));  // the snapshot was current: no analysis
  ASSERT_TRUE(generate());
  EXPECT_EQ(capture.count("[FinancialPlan] Cache miss — generating fresh plan via LLM"), 2u);
}

TEST_F(PlanGeneration, AStaleSnapshotRunsTheAnalysisOnce) {
  const auto empty = generate();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No transactions found. Please connect a bank account first.");

  store_current_snapshot("");  // no categorizer_version: stale
  log::Capture capture;
  const auto plan = generate();
  ASSERT_TRUE(plan) << plan.error();  // the analysis stored a current snapshot
  EXPECT_EQ(capture.count("[Scanner] Cache miss"), 1u);
  // That analysis categorised the new row and stored the snapshot of the store it left.
  ASSERT_TRUE(generate());
  EXPECT_EQ(capture.count("[Scanner] Cache miss"), 1u);
}

// Other calls write while the plan's analysis runs: here each run is followed by
// another call's category, before the plan reads the snapshot back. The plan
// runs the analysis again, and when writes keep overtaking it says so.
TEST_F(PlanGeneration, AnAnalysisOvertakenByOtherWritesRunsAgain) {
  const struct {
    const char* name;
    int overtaken;  // runs followed by another call's write
    const char* error;
    int runs;
  } cases[] = {
      {"one write during the first run", 1, nullptr, 2},
      {"a write after every run", 99, "The spending analysis is being updated; try again in a moment", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_current_snapshot("");  // stale
    int runs = 0;
    const auto current = current_plan_snapshot([&]() -> Status {
      auto ran = analysis::run_smart_analysis();
      if (!ran) return fail(ran.error());
      if (runs++ < c.overtaken) return store::override_tx_category_recorded({"t1"}, fmt::format("C{}", runs), "", "user");
      return ok();
    });
    EXPECT_EQ(runs, c.runs);
    if (c.error == nullptr) {
      ASSERT_TRUE(current) << current.error();
      EXPECT_EQ(current->intelligence_revision, store::compute_intelligence_fingerprint());
    } else {
      ASSERT_FALSE(current);
      EXPECT_EQ(current.error(), c.error);
    }
  }
  // An analysis that stores none leaves the plan without one.
  store::wipe_all_user_tables();
  const auto none = current_plan_snapshot([] { return ok(); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), NO_SNAPSHOT_ERROR);
}

TEST_F(PlanGeneration, AModelPlanIsMergedCachedAndReused) {
  store_current_snapshot();
  model_.configure();
  int calls = 0;
  model_.reply_by_prompt([&](const std::string& prompt) -> std::string {
    ++calls;
    EXPECT_TRUE(prompt.find(R"("accounts_summary":{"cash_savings_total":1000.0,"credit_debt_total":0.0})") !=
                std::string::npos);
    return R"(Sure: {"summary":"Model plan.","risk_assessment":{"score":7}})";
  });
  const auto first = generate("context");
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["summary"], "Model plan.");
  EXPECT_EQ((*first)["risk_assessment"]["score"], 7);  // not recognised: the raw section is taken
  EXPECT_EQ((*first)["savings_plan"]["emergency_fund_target"], 15000.0);
  log::Capture capture;
  EXPECT_EQ(*generate("context"), *first);
  EXPECT_TRUE(capture.contains("[FinancialPlan] Returning cached plan (inputs unchanged)"));
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(generate(std::string(400, 'x') + "a"));
  ASSERT_TRUE(generate(std::string(400, 'x') + "b"));
  EXPECT_EQ(calls, 3);
}

TEST_F(PlanGeneration, TwoUnusableRepliesFallBackToTheBaseline) {
  store_current_snapshot();
  model_.configure();
  model_.reply_by_prompt([](const std::string& prompt) {
    return prompt.starts_with("Return only") ? std::string(300, 'b') : std::string("no plan today");
  });
  log::Capture capture;
  const auto plan = generate();
  ASSERT_TRUE(plan);
  EXPECT_EQ(*plan, build_deterministic_plan(5000, 2000, 1500, 1000, 0, "", "[]", "{}"));
  EXPECT_TRUE(capture.contains("[FinancialPlan] Falling back to deterministic plan: Failed to parse plan JSON from "
                               "model response: " + std::string(200, 'b') + "\u2026"));
  EXPECT_FALSE(capture.contains(std::string(201, 'b')));
  EXPECT_EQ(model_.request_count(), 2u);
}

TEST_F(PlanGeneration, PayloadSumsTheAccountsAndCapsItsLists) {
  const auto many = [](int n) {
    Value list = Value::array();
    for (int i = 0; i < n; ++i) list.push_back({{"i", i}});
    return list;
  };
  store_current_snapshot("v2-sign-aware",
                         {{"income_streams", many(15)}, {"recurring_charges", many(25)}, {"subscriptions", many(25)}},
                         many(12));
  store::save_cached_accounts({
      Value{{"id", "a"}, {"type", "checking"}, {"balance_available", "-50"}},
      Value{{"id", "b"}, {"type", " Credit "}, {"balance_available", "-1200"}},
      Value{{"id", "c"}, {"type", "credit"}, {"balance_available", "1200"}},
      Value{{"id", "d"}, {"type", "Savings"}, {"balance_available", ""}, {"balance_ledger", "310.25"}},
      Value{{"id", "e"}, {"type", "MORTGAGE"}, {"balance_ledger", "100"}},
      Value{{"id", "f"}, {"type", "investment"}, {"balance_available", "999"}},
      Value{{"id", "g"}, {"type", "line of credit"}, {"balance_available", "500"}},
  });
  model_.configure();
  std::vector<std::string> prompts;
  model_.reply_by_prompt([&](const std::string& prompt) {
    prompts.push_back(prompt);
    return std::string("no plan");
  });
  Value goals = Value::array();
  for (int i = 0; i < 10; ++i) goals.push_back({{"name", "G"}, {"target", 100}});
  ASSERT_TRUE(financial_plan_generate("bold", json::dump(goals), std::string(450, 'c'), "not json"));
  ASSERT_EQ(prompts.size(), 2u);
  const std::string marker = "INPUT DATA:\n";
  const size_t at = prompts[0].find(marker);
  ASSERT_NE(at, std::string::npos);
  const std::string payload_text = prompts[0].substr(at + marker.size());
  EXPECT_TRUE(prompts[1].ends_with(payload_text));
  const Value payload = *json::parse(payload_text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"accounts_summary", "additional_context", "goals", "income_streams",
                                            "monthly_snapshot", "recurring_charges", "retirement", "risk_tolerance",
                                            "spending_categories", "subscriptions"}));
  // The fixture's own depository account of 1000 stays beside these.
  EXPECT_EQ(payload["accounts_summary"], Value({{"cash_savings_total", 1310.25}, {"credit_debt_total", 2500.0}}));
  EXPECT_EQ(payload["income_streams"].size(), 12u);
  EXPECT_EQ(payload["recurring_charges"].size(), 20u);
  EXPECT_EQ(payload["subscriptions"].size(), 20u);
  EXPECT_EQ(payload["spending_categories"].size(), 10u);
  EXPECT_EQ(payload["goals"].size(), 8u);
  EXPECT_EQ(payload["additional_context"].get<std::string>().size(), 400u);
  EXPECT_EQ(payload["retirement"], Value::object());
  EXPECT_EQ(payload["risk_tolerance"], "bold");
  EXPECT_EQ(payload["monthly_snapshot"]["income_total"], 5000.0);
}

TEST_F(PlanGeneration, AnUnusableFullReplyThenAGoodShortReplyIsCached) {
  store_current_snapshot();
  model_.configure();
  int calls = 0;
  model_.reply_by_prompt([&](const std::string& prompt) {
    ++calls;
    return prompt.starts_with("Return only") ? std::string(R"({"summary":"Short plan."})") : std::string("prose");
  });
  log::Capture capture;
  const auto plan = generate();
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["summary"], "Short plan.");
  EXPECT_FALSE(capture.contains("Falling back"));
  // Balances that differ only past the second decimal write the same key.
  store::save_cached_accounts({Value{{"id", "chk"}, {"type", "depository"}, {"balance_available", "1000.004"}}});
  EXPECT_EQ(*generate(), *plan);
  EXPECT_EQ(calls, 2);
}

TEST_F(PlanGeneration, TheCommandNeedsItsFourTexts) {
  const auto out = invoke("financial_plan_generate", Value::object());
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_NE(out.err.find("command financial_plan_generate missing required key risk_tolerance"), std::string::npos);
  const auto empty = invoke("financial_plan_generate", {{"risk_tolerance", ""}, {"goals_json", "[]"},
                                                        {"additional_context", ""}, {"retirement_json", "{}"}});
  EXPECT_NE(empty.err.find("No transactions found. Please connect a bank account first."), std::string::npos);
}

}  // namespace
}  // namespace kiru::insights
