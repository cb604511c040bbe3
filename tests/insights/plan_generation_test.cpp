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
#include "store/intelligence.h"
#include "store/transactions.h"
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
  void store_current_snapshot(std::string_view version = "v2-sign-aware") {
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
                      {"groups", Value::object()}};
    if (!version.empty()) snapshot["metadata"]["categorizer_version"] = version;
    ASSERT_TRUE(store::save_classified_snapshot(store::compute_tx_fingerprint(), snapshot));
  }
  Result<Value> generate(const std::string& context = "") { return generate_financial_plan("", "[]", context, "{}"); }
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
                               "model response: " + std::string(220, 'b')));
  EXPECT_FALSE(capture.contains(std::string(221, 'b')));
  EXPECT_EQ(model_.request_count(), 2u);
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
