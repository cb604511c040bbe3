// The rule-based financial plan on its two worked examples and the edge rows of
// each step.
#include "insights/deterministic_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiru::insights {
namespace {

using json::Value;

Value plan_of(double income, double recurring, double variable, double cash, double debt,
              std::string_view risk = "", std::string_view goals = "[]", std::string_view retirement = "{}") {
  return build_deterministic_plan(income, recurring, variable, cash, debt, risk, goals, retirement);
}

std::vector<double> monthly_amounts(const Value& plan) {
  std::vector<double> out;
  for (const auto& item : plan["investment_allocation"]) out.push_back(item["monthly_amount"].get<double>());
  return out;
}

TEST(DeterministicPlan, FirstWorkedExample) {
  const Value plan = plan_of(5000, 2000, 1500, 1000, 0);
  EXPECT_EQ(json::dump(plan["savings_plan"]),
            R"({"detail":"Reach 3 months of essential recurring costs first, then extend to 6 months.",)"
            R"("emergency_fund_monthly":750.0,"emergency_fund_months_to_goal":19,"emergency_fund_target":15000.0})");
  EXPECT_EQ(plan["summary"],
            "Monthly income is about $5000, recurring charges are $2000, and variable spending is about $1500. "
            "Estimated free cash flow is $1500/mo.");
  EXPECT_EQ(json::dump(plan["monthly_savings_target"]),
            R"({"emergency_portion":750.0,"goals_portion":750.0,"rationale":"Save $2000/mo total: $750 to )"
            R"(emergency fund, $750 toward goals, $500 to retirement.","retirement_portion":500.0,"total":2000.0})");
  EXPECT_EQ(monthly_amounts(plan), (std::vector<double>{187.5, 187.5, 562.5, 187.5, 125.0}));
  EXPECT_EQ(json::dump(plan["investment_allocation"][0]["percent"]), "15.0");
  const Value& retirement = plan["retirement_projection"];
  EXPECT_EQ(retirement["projected_balance"], 0.0);
  EXPECT_EQ(retirement["projected_balance_low"], 0.0);
  EXPECT_EQ(retirement["projected_balance_high"], 0.0);
  EXPECT_EQ(json::dump(retirement["readiness_score"]), "1");
  EXPECT_EQ(retirement["recommended_contribution"], 750.0);
  EXPECT_EQ(retirement["detail"], "At current contribution pace, projected retirement balance is about $0 by age 65.");
  EXPECT_EQ(json::dump(plan["risk_assessment"]),
            R"({"factors":["Cash flow is positive.","Debt level appears manageable.",)"
            R"("Emergency reserves are below one month of fixed costs."],"label":"Good","score":65})");
  EXPECT_EQ(json::dump(plan["debt_strategy"]),
            R"({"approach":"N/A","detail":"No significant debt strategy required.","monthly_payment":0.0})");
  ASSERT_EQ(plan["action_items"].size(), 3u);
  EXPECT_EQ(plan["action_items"][2]["detail"], "Add about $0/mo in extra principal payments.");
  EXPECT_EQ(plan["action_items"][0]["detail"], "Keep variable spending near $1425/mo.");
  EXPECT_EQ(plan["action_items"][1]["detail"], "Contribute around $750/mo until reserve reaches $15000.");
  EXPECT_EQ(plan["goal_funding"], Value::array());
  std::vector<std::string> keys;
  for (const auto& [key, value] : plan.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"action_items", "debt_strategy", "goal_funding", "investment_allocation",
                                            "monthly_savings_target", "retirement_projection", "risk_assessment",
                                            "savings_plan", "summary"}));
}

TEST(DeterministicPlan, SecondWorkedExample) {
  const Value plan = plan_of(6000, 2000, 2500, 3000, 4000, " Aggressive ", "[]",
                             R"({"current_age":35,"target_age":65,"savings":20000,"monthly_contribution":400,"employer_match":200})");
  EXPECT_EQ(plan["savings_plan"]["emergency_fund_target"], 18000.0);
  EXPECT_EQ(plan["savings_plan"]["emergency_fund_months_to_goal"], 20);
  EXPECT_EQ(plan["monthly_savings_target"]["total"], 1450.0);
  EXPECT_EQ(plan["monthly_savings_target"]["rationale"],
            "Save $1450/mo total: $750 to emergency fund, $300 toward goals, $400 to retirement.");
  EXPECT_EQ(monthly_amounts(plan), (std::vector<double>{35.0, 35.0, 385.0, 175.0, 70.0}));
  const Value& retirement = plan["retirement_projection"];
  EXPECT_NEAR(retirement["projected_balance"].get<double>(), 1393057.61, 0.005);
  EXPECT_NEAR(retirement["projected_balance_low"].get<double>(), 894312.55, 0.005);
  EXPECT_NEAR(retirement["projected_balance_high"].get<double>(), 2216873.79, 0.005);
  EXPECT_EQ(retirement["readiness_score"], 100);
  EXPECT_EQ(retirement["recommended_contribution"], 900.0);
  EXPECT_EQ(plan["risk_assessment"]["score"], 80);
  EXPECT_EQ(plan["risk_assessment"]["label"], "Excellent");
  EXPECT_EQ(plan["debt_strategy"]["approach"], "Avalanche");
  EXPECT_EQ(plan["debt_strategy"]["monthly_payment"], 450.0);
}

TEST(DeterministicPlan, FreeCashAtOrBelowZeroAndNoIncome) {
  const Value zero = plan_of(4000, 2000, 2000, 0, 0);
  EXPECT_EQ(zero["savings_plan"]["emergency_fund_monthly"], 200.0);
  EXPECT_EQ(zero["monthly_savings_target"]["goals_portion"], 0.0);
  EXPECT_EQ(zero["risk_assessment"]["factors"][0], "Cash flow is positive.");
  EXPECT_EQ(zero["risk_assessment"]["score"], 65);

  const Value none = plan_of(0, 0, 0, 0, 10);
  EXPECT_EQ(none["savings_plan"]["emergency_fund_monthly"], 100.0);
  EXPECT_EQ(none["debt_strategy"]["monthly_payment"], 50.0);
  EXPECT_EQ(none["monthly_savings_target"]["retirement_portion"], 0.0);
  EXPECT_EQ(none["savings_plan"]["emergency_fund_target"], 1000.0);
  EXPECT_EQ(none["risk_assessment"]["factors"][1], "Debt level is elevated vs income.");

  const Value negative = plan_of(1000, 1000, 250, 5000, 0);
  EXPECT_NE(negative["summary"].get<std::string>().find("Estimated free cash flow is $-250/mo."), std::string::npos);
  EXPECT_EQ(negative["risk_assessment"]["score"], 45);  // 55, less 10 for recurring above 60% of income

  const Value critical = plan_of(1000, 900, 500, 0, 2000);
  EXPECT_EQ(critical["risk_assessment"]["score"], 20);
  EXPECT_EQ(critical["risk_assessment"]["label"], "Critical");

  EXPECT_EQ(plan_of(5000, 2000, 1500, 20000, 0)["savings_plan"]["emergency_fund_months_to_goal"], 0);
}

TEST(DeterministicPlan, GoalsTakeTheirOwnPaceOrTheShare) {
  const Value plan = plan_of(5000, 2000, 1500, 1000, 0, "",
                             R"([{"name":"Car","target":1000,"saved":200,"monthly":100},
                                 {"name":"Trip","target":500,"saved":600},
                                 {"name":"Tiny","target":10,"saved":0,"monthly":50},
                                 7, {"name":3,"target":"900"}, {}, {"name":"Seventh"}])");
  const Value& goals = plan["goal_funding"];
  ASSERT_EQ(goals.size(), 6u);
  EXPECT_EQ(json::dump(goals[0]),
            R"({"detail":"Remaining $800. Allocate $100/mo.","goal":"Car","monthly_allocation":100.0,"projected_completion":"8 months"})");
  EXPECT_EQ(goals[1]["projected_completion"], "Not scheduled");
  EXPECT_EQ(goals[1]["detail"], "Remaining $0. Allocate $107/mo.");
  EXPECT_DOUBLE_EQ(goals[1]["monthly_allocation"].get<double>(), 750.0 / 7);
  EXPECT_EQ(goals[2]["projected_completion"], "1 months");
  EXPECT_EQ(goals[3]["goal"], "Goal");
  EXPECT_EQ(goals[4]["goal"], "Goal");
  EXPECT_EQ(goals[4]["detail"], "Remaining $0. Allocate $107/mo.");

  const Value no_pool = plan_of(1000, 1000, 250, 0, 0, "", R"([{"name":"A","target":100}])");
  EXPECT_EQ(no_pool["goal_funding"][0]["monthly_allocation"], 0.0);
  EXPECT_EQ(no_pool["goal_funding"][0]["projected_completion"], "Not scheduled");
  for (const char* bad : {"{}", "not json", "", "5"}) {
    EXPECT_EQ(plan_of(5000, 2000, 1500, 1000, 0, "", bad)["goal_funding"], Value::array()) << bad;
  }
}

TEST(DeterministicPlan, AgesRatesAndProfiles) {
  for (const char* age : {"40.5", "-3", "\"40\"", "40.0"}) {
    const Value plan = plan_of(5000, 2000, 1500, 1000, 0, "", "[]", fmt::format(R"({{"current_age":{}}})", age));
    EXPECT_EQ(plan["retirement_projection"]["detail"],
              "At current contribution pace, projected retirement balance is about $0 by age 65.")
        << age;
  }
  const Value late = plan_of(5000, 2000, 1500, 1000, 0, "", "[]", R"({"current_age":70,"target_age":60,"savings":1000})");
  EXPECT_NE(late["retirement_projection"]["detail"].get<std::string>().find("by age 71."), std::string::npos);
  EXPECT_NEAR(late["retirement_projection"]["projected_balance"].get<double>(), 1000 * std::pow(1 + 0.07 / 12, 12), 1e-9);

  const Value conservative = plan_of(5000, 2000, 1500, 1000, 0, "CONSERVATIVE");
  EXPECT_EQ(conservative["investment_allocation"][0]["percent"], 35.0);
  const Value other = plan_of(5000, 2000, 1500, 1000, 0, "bold");
  EXPECT_EQ(other["investment_allocation"][0]["percent"], 15.0);

  const Value no_contribution = plan_of(6000, 2000, 2500, 3000, 0, "", "[]", R"({"savings":1000,"monthly_contribution":0})");
  EXPECT_EQ(no_contribution["monthly_savings_target"]["retirement_portion"], 600.0);
  EXPECT_EQ(no_contribution["retirement_projection"]["recommended_contribution"], 900.0);
  EXPECT_NEAR(no_contribution["retirement_projection"]["projected_balance"].get<double>(),
              1000 * std::pow(1 + 0.07 / 12, 300), 1e-6);

  const Value rich = plan_of(5000, 2000, 1500, 1000, 0, "", "[]", R"({"savings":1e9})");
  EXPECT_EQ(rich["retirement_projection"]["readiness_score"], 100);
}

TEST(RiskLabel, Bands) {
  const std::vector<std::pair<int64_t, std::string_view>> cases = {
      {100, "Excellent"}, {80, "Excellent"}, {79, "Good"}, {65, "Good"}, {64, "Fair"},
      {45, "Fair"},       {44, "Needs Work"}, {25, "Needs Work"}, {24, "Critical"}, {1, "Critical"}};
  for (const auto& [score, label] : cases) EXPECT_EQ(risk_label(score), label) << score;
}

}  // namespace
}  // namespace kiru::insights
