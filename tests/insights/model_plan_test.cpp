// The model plan's normalisation and the merge over the rule-based plan, as
// tables of replies.
#include "insights/model_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "insights/deterministic_plan.h"

namespace kiru::insights {
namespace {

using json::Value;

Value reply(std::string_view text) { return *json::parse(text); }

// A recognised reply: an object target and one action with "action", plus `extra`.
Value recognised(Value extra = Value::object()) {
  Value plan = {{"monthly_savings_target", Value::object()}, {"action_items", {{{"action", nullptr}}}}};
  for (auto& [key, value] : extra.items()) plan[key] = value;
  return plan;
}

TEST(ModelPlanReadings, TextNumberAndWholeNumber) {
  EXPECT_EQ(json_value_as_text(Value("  hi \t")), "hi");
  EXPECT_EQ(json_value_as_text(Value(5)), "");
  const std::vector<std::pair<Value, double>> numbers = {
      {" 1500.50 ", 1500.5}, {"$1,500", 0}, {"1e3", 1000}, {12, 12}, {-2.5, -2.5}, {"abc", 0}, {true, 0}, {nullptr, 0}};
  for (const auto& [v, expected] : numbers) EXPECT_EQ(json_value_as_f64(v), expected) << json::dump(v);
  const std::vector<std::pair<Value, uint64_t>> wholes = {
      {"2", 2},   {" +7 ", 7}, {12, 12}, {reply("12"), 12}, {2.0, 0}, {"2.5", 0}, {-3, 0},
      {"-3", 0},  {"+", 0},    {"", 0},  {"99999999999999999999", 0}, {reply("1e2"), 0}, {true, 0}};
  for (const auto& [v, expected] : wholes) EXPECT_EQ(json_value_as_u64(v), expected) << json::dump(v);
}

TEST(NormalizeModelPlan, UnrecognisedRepliesPassUnchanged) {
  for (const char* text : {R"({"monthly_savings_target":{},"action_items":[]})",
                           R"({"monthly_savings_target":{},"action_items":[{"title":"x"}]})",
                           R"({"monthly_savings_target":1500,"action_items":[{"action":"x"}]})",
                           R"([1,2])", R"("text")"}) {
    EXPECT_EQ(normalize_model_plan(reply(text)), reply(text)) << text;
  }
}

TEST(NormalizeModelPlan, AMinimalReplyGetsEveryDefault) {
  const Value plan = normalize_model_plan(recognised());
  EXPECT_EQ(json::dump(plan), json::dump(reply(R"({
    "action_items":[{"detail":"Improves cash flow resilience.","priority":1,"timeline":"This week","title":"Take the next highest-impact action"}],
    "debt_strategy":{"approach":"N/A","detail":"Estimated payoff timeline: 0 months.","monthly_payment":0.0},
    "goal_funding":[],
    "investment_allocation":[],
    "monthly_savings_target":{"emergency_portion":0.0,"goals_portion":0.0,"rationale":"Save $0/mo total: $0 to emergency fund, $0 toward goals, $0 to retirement.","retirement_portion":0.0,"total":0.0},
    "retirement_projection":{"actions":["Increase retirement contributions progressively.","Review allocation and rebalance annually."],"detail":"Projected retirement surplus is $0.","monthly_retirement_income":0.0,"projected_balance":0.0,"projected_balance_high":0.0,"projected_balance_low":0.0,"readiness_score":0.0,"recommended_contribution":0.0},
    "risk_assessment":{"factors":["Risk profile not provided.","Maintain disciplined savings and debt management."],"label":"Critical","score":1},
    "savings_plan":{"detail":"Build and maintain a six-month emergency reserve.","emergency_fund_monthly":0.0,"emergency_fund_months_to_goal":0,"emergency_fund_target":0.0},
    "summary":"Save $0/mo across emergency fund, goals, and retirement."})")));
}

TEST(NormalizeModelPlan, PrioritiesAndTimelines) {
  const std::vector<std::tuple<Value, int64_t, std::string>> cases = {
      {0, 1, "This week"},  {1, 1, "This week"},     {2, 2, "This month"},     {3, 3, "Next 3 months"},
      {4, 4, "Next 3 months"}, {5, 5, "Next 6 months"}, {9, 9, "Next 6 months"}, {"2", 2, "This month"},
      {2.0, 1, "This week"}, {"2.5", 1, "This week"}, {"18446744073709551615", 3, "This week"}};
  for (const auto& [priority, expected, timeline] : cases) {
    const Value item = normalize_action_items({{"priority", priority}, {"action", "Do"}}, 3);
    EXPECT_EQ(item["priority"], expected) << json::dump(priority);
    EXPECT_EQ(item["timeline"], timeline) << json::dump(priority);
  }
  EXPECT_EQ(normalize_action_items(Value(7), 2)["title"], "Take the next highest-impact action");
}

TEST(NormalizeModelPlan, GoalsDebtSavingsRetirementAndRisk) {
  const std::vector<std::pair<Value, std::string>> months = {
      {12, "12 months"}, {12.5, "Not scheduled"}, {"12.5", "Not scheduled"}, {-3, "Not scheduled"}};
  for (const auto& [m, text] : months) {
    EXPECT_EQ(normalize_goal_funding({{"months_to_goal", m}})["projected_completion"], text) << json::dump(m);
  }
  for (const auto& [on_track, on] : std::vector<std::pair<Value, bool>>{{true, true}, {"true", false}, {1, false}}) {
    EXPECT_EQ(normalize_goal_funding({{"on_track", on_track}})["detail"],
              on ? "On track with current contributions." : "Below target pace; increase monthly contribution.");
  }

  const Value plan = normalize_model_plan(recognised({
      {"monthly_savings_target", {{"emergency_portion", 300}, {"total", " 1500.50 "}}},
      {"debt_strategy", {{"method", " AVALANCHE "}, {"notes", "Pay the card first."}, {"payoff_months_estimated", 18}}},
      {"retirement_projection", {{"projected_balance_at_retirement", 1000000}, {"estimated_need", 1250000},
                                 {"shortfall_or_surplus", -125000.4}}},
      {"risk_assessment", {{"score", 7}, {"profile", "moderate"}}},
      {"investment_allocation", {{"vehicle", "Index"}}},
      {"goal_funding", {{"goal_name", "Car"}}},
  }));
  EXPECT_EQ(plan["monthly_savings_target"]["total"], 1500.5);
  EXPECT_EQ(plan["debt_strategy"]["approach"], "Avalanche");
  EXPECT_EQ(plan["debt_strategy"]["detail"], "Pay the card first. Estimated payoff timeline: 18 months.");
  EXPECT_EQ(plan["savings_plan"]["emergency_fund_monthly"], 300.0);
  const Value& r = plan["retirement_projection"];
  EXPECT_DOUBLE_EQ(r["projected_balance_low"].get<double>(), 900000.0);
  EXPECT_DOUBLE_EQ(r["projected_balance_high"].get<double>(), 1100000.0);
  EXPECT_NEAR(r["monthly_retirement_income"].get<double>(), 3333.33, 0.01);
  EXPECT_EQ(r["readiness_score"], 80.0);
  EXPECT_EQ(r["detail"], "Projected retirement shortfall is $125000.");
  EXPECT_EQ(plan["risk_assessment"]["factors"][0], "Risk profile: moderate");
  EXPECT_EQ(plan["risk_assessment"]["label"], "Good");
  EXPECT_EQ(plan["investment_allocation"], Value::array());
  EXPECT_EQ(plan["goal_funding"], Value::array());

  EXPECT_EQ(normalize_model_plan(recognised({{"debt_strategy", {{"method", "none"}}}}))["debt_strategy"]["approach"], "N/A");
  EXPECT_EQ(normalize_model_plan(recognised({{"savings_plan", {{"recommended_monthly_savings", 450}}},
                                             {"monthly_savings_target", {{"emergency_portion", 300}}}}))
                ["savings_plan"]["emergency_fund_monthly"],
            450.0);
  EXPECT_EQ(normalize_model_plan(recognised({{"retirement_projection", {{"projected_balance_at_retirement", 5}}}}))
                ["retirement_projection"]["readiness_score"],
            0.0);
  const Value negative = normalize_model_plan(recognised({{"retirement_projection", {{"projected_balance_at_retirement", -10}}}}));
  EXPECT_EQ(negative["retirement_projection"]["projected_balance_low"], 0.0);
  EXPECT_EQ(negative["retirement_projection"]["projected_balance_high"], -11.0);

  const std::vector<std::tuple<int, int64_t, std::string>> scores = {
      {0, 1, "Critical"}, {3, 30, "Needs Work"}, {6, 60, "Fair"}, {7, 70, "Good"},
      {8, 80, "Excellent"}, {10, 100, "Excellent"}, {75, 100, "Excellent"}};
  for (const auto& [in, score, label] : scores) {
    const Value risk = normalize_model_plan(recognised({{"risk_assessment", {{"score", in}}}}))["risk_assessment"];
    EXPECT_EQ(risk["score"], score) << in;
    EXPECT_EQ(risk["label"], label) << in;
  }
}

TEST(MergePlanOverBaseline, SectionTestsThenCompletion) {
  const Value baseline = build_deterministic_plan(5000, 2000, 1500, 1000, 0, "", "[]", "{}");
  const Value full = normalize_model_plan(recognised({{"investment_allocation", {{{"vehicle", "X"}}}},
                                                      {"goal_funding", {{{"goal_name", "G"}}}}}));
  EXPECT_EQ(merge_plan_over_baseline(full, baseline), full);

  struct Case {
    Value model_section;
    std::string key;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"   ", "summary", false},
      {7, "summary", false},
      {"Plan.", "summary", true},
      {Value::array(), "investment_allocation", false},
      {Value::array(), "action_items", false},
      {Value::array(), "goal_funding", false},
      {{{"monthly_payment_recommended", nullptr}}, "debt_strategy", true},
      {{{"approach", "x"}}, "debt_strategy", false},
      {{{"label", "x"}}, "risk_assessment", false},
      {{{"detail", "x"}}, "savings_plan", false},
      {{{"recommended_monthly_savings", 1}}, "savings_plan", true},
      {{{"projected_balance_at_retirement", 1}}, "retirement_projection", true},
      {"text", "monthly_savings_target", false},
  };
  for (const auto& c : cases) {
    const Value merged = merge_plan_over_baseline({{c.key, c.model_section}, {"extra", 1}}, baseline);
    EXPECT_EQ(merged[c.key], c.taken ? c.model_section : baseline[c.key]) << c.key << " " << json::dump(c.model_section);
    EXPECT_FALSE(merged.contains("extra"));
  }
  for (const char* odd : {"[1]", "\"x\"", "null"}) EXPECT_EQ(merge_plan_over_baseline(reply(odd), baseline), baseline);

  Value thin = baseline;
  thin.erase("summary");
  thin.erase("goal_funding");
  const Value completed = merge_plan_over_baseline(Value::object(), thin);
  EXPECT_EQ(completed["summary"], "");
  EXPECT_EQ(completed["goal_funding"], Value::array());
  EXPECT_EQ(merge_plan_over_baseline({{"summary", "m"}}, Value(3)), Value({{"summary", "m"}}));
}

}  // namespace
}  // namespace kiru::insights
