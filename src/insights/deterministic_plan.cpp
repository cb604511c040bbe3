/*
 * Computes a complete financial plan by fixed arithmetic from monthly cash-flow figures, a risk
 * profile and two optional JSON texts. The free cash is split first, because the savings, goal and
 * investment figures all draw on that split; the retirement projection and risk score follow, and
 * the sections are assembled last. Unusable JSON falls back to defaults instead of failing.
 * Numeric fields keep their full precision while the sentences show whole dollars, and a
 * non-finite amount sent through plan_money becomes null.
 */
#include "insights/deterministic_plan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/numbers.h"
#include "common/text.h"

namespace kiru::insights {

namespace {

// The order is fixed by the percent arrays below: a profile's value is used directly as the column
// index.
enum class PlanProfile { Moderate, Conservative, Aggressive };

// Case and outer spaces do not matter, so " Aggressive " matches. Empty or unknown text counts as
// moderate.
PlanProfile plan_profile(std::string_view risk_tolerance) {
  const std::string folded = text::ascii_lower(text::trim(risk_tolerance));
  if (folded == "conservative") return PlanProfile::Conservative;
  if (folded == "aggressive") return PlanProfile::Aggressive;
  return PlanProfile::Moderate;
}

struct PlanVehicle {
  std::string_view vehicle;
  std::array<double, 3> percent;  // moderate, conservative, aggressive
  std::string_view rationale;
};

// Each column adds up to 100, for example moderate 15 + 15 + 45 + 15 + 10, so the monthly amounts
// spend the investable sum exactly once. Keep that when changing a share.
constexpr std::array<PlanVehicle, 5> PLAN_VEHICLES = {{
    {"High-Yield Savings (HYSA)", {15, 35, 5},
     "FDIC-insured liquid reserve for short-term goals and overflow emergency funds."},
    {"Bond ETFs / Treasuries", {15, 25, 5}, "Lower-volatility ballast that smooths portfolio drawdowns."},
    {"Broad U.S. Index (e.g. VTI / VOO)", {45, 25, 55}, "Long-term equity growth via low-cost diversified index."},
    {"International Index (e.g. VXUS)", {15, 5, 25}, "Global diversification and currency exposure."},
    {"Employer 401(k) Match", {10, 10, 10},
     "Always capture the full employer match — it is an immediate guaranteed return."},
}};

// JSON has no NaN or infinity, so such a result is written as null.
json::Value plan_money(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// "{:.0}": no decimals, exact value, ties to even, the minus sign kept. Not
// money_text: the advice speaks in whole dollars.
std::string plan_whole(double v) { return numbers::format_fixed(v, 0); }

// Months to a goal, rounded up: a part-month still has to be saved.
int64_t plan_ceil(double v) { return numbers::saturating_i64(std::ceil(v)); }

// Any JSON number as a double; anything else 0.
double plan_number(const json::Value& obj, std::string_view key) { return json::get_number(obj, key, 0.0); }

// A non-negative integer JSON number, else `fallback`.
int64_t plan_age(const json::Value& obj, std::string_view key, int64_t fallback) {
  const json::Value* v = json::find(obj, key);
  // A fractional number such as 40.0 is not an integer here and also yields the fallback.
  if (v == nullptr || !v->is_number_integer()) return fallback;
  // Must come before the signed read: is_number_integer is true for unsigned values too, and one
  // above the int64_t maximum would not fit. Here it saturates instead.
  if (v->is_number_unsigned()) return numbers::saturating_i64(static_cast<double>(v->get<uint64_t>()));
  const int64_t age = v->get<int64_t>();
  return age >= 0 ? age : fallback;
}

// Monthly compounding, with the inflow added at each month's end. With savings 1000, inflow 100, a
// yearly rate of 0.12 and 2 months, i is 0.01 and g is 1.0201: 1020.10 from savings plus 100 *
// 2.01 gives 1221.10.
double projected_value(double savings, double inflow, double yearly_rate, int64_t months) {
  const double i = yearly_rate / 12.0;
  const double n = static_cast<double>(months);
  const double g = std::pow(1.0 + i, n);
  double value = savings * g;
  // At a zero rate the annuity formula would divide by zero, so the inflow is simply multiplied by
  // the months. A zero or negative inflow adds nothing.
  if (inflow > 0.0) value += inflow * (i > 0.0 ? (g - 1.0) / i : n);
  return value;
}

}  // namespace

// Lower bounds are inclusive and tested from the top down: 80 is "Excellent", 79 is "Good".
// Reordering the tests would change the labels.
std::string_view risk_label(int64_t score) {
  if (score >= 80) return "Excellent";
  if (score >= 65) return "Good";
  if (score >= 45) return "Fair";
  if (score >= 25) return "Needs Work";
  return "Critical";
}

json::Value build_deterministic_plan(double income, double recurring, double variable, double cash,
                                     double debt, std::string_view risk_tolerance,
                                     std::string_view goals_json, std::string_view retirement_json) {
  // Step 1: the split of the free cash.
  const double free = income - recurring - variable;
  const bool has_debt = debt > 0.0;
  double emergency_monthly = 0.0;
  double debt_monthly = 0.0;
  double goals_pool = 0.0;
  // With 1000 free and some debt the split is 500 emergency, 300 debt and 200 goals; without debt
  // the goals get 500.
  if (free > 0.0) {
    emergency_monthly = 0.5 * free;
    debt_monthly = has_debt ? 0.3 * free : 0.0;
    goals_pool = std::max(free - emergency_monthly - debt_monthly, 0.0);
  } else {
    // With nothing free, small amounts are still advised, based on income: 3000 gives 150 for
    // emergencies and, with debt, 90 for repayment. The goals pool stays 0.
    emergency_monthly = std::max(0.05 * income, 100.0);
    debt_monthly = has_debt ? std::max(0.03 * income, 50.0) : 0.0;
  }
  // The largest of three measures wins: recurring 2000 and income 5000 give 12000, 15000 and 1000,
  // so 15000. The last one keeps a target when both inputs are zero.
  const double emergency_target = std::max({6.0 * recurring, 3.0 * income, 1000.0});
  // With that target, 3000 in cash and 500 a month, 12000 remains, or 24 months. Cash above the
  // target counts as nothing remaining, and a NaN contribution fails the test and gives 0.
  const int64_t months_to_target =
      emergency_monthly > 0.0 ? plan_ceil(std::max(emergency_target - cash, 0.0) / emergency_monthly) : 0;

  // Step 2: retirement inputs.
  const json::Value retirement = [&] {
    // Empty, malformed or non-object text becomes an empty object, so each read below gets its
    // default.
    auto parsed = json::parse(retirement_json);
    return parsed && parsed->is_object() ? std::move(*parsed) : json::Value::object();
  }();
  const int64_t current_age = plan_age(retirement, "current_age", 40);
  // Retirement is at least one year ahead: age 70 with a target of 65 becomes 71, leaving one year
  // to project.
  const int64_t retirement_age = std::max(plan_age(retirement, "target_age", 65), current_age + 1);
  const int64_t years = std::max<int64_t>(retirement_age - current_age, 1);
  const double savings = plan_number(retirement, "savings");
  const double contribution = plan_number(retirement, "monthly_contribution");
  const double match = plan_number(retirement, "employer_match");
  // Without a positive contribution of the user's own, 10% of income is advised, for example 400
  // on 4000.
  const double retirement_monthly = contribution > 0.0 ? contribution : std::max(0.10 * income, 0.0);
  const double savings_total = std::max(goals_pool + emergency_monthly + retirement_monthly, 0.0);
  // The emergency portion is left out, as it goes to the reserve and is not spread over the
  // vehicles.
  const double investable = std::max(retirement_monthly + goals_pool, 0.0);

  // Step 3: goals.
  json::Value goal_funding = json::Value::array();
  if (auto goals = json::parse(goals_json); goals && goals->is_array()) {
    // The pool is divided by the number of all goals, including those past the sixth and those
    // with their own monthly amount: 200 over 8 goals is 25 each. The empty check prevents a
    // division by zero.
    const double share = goals_pool > 0.0 && !goals->empty() ? goals_pool / static_cast<double>(goals->size()) : 0.0;
    for (size_t k = 0; k < goals->size() && k < 6; ++k) {
      const json::Value& goal = (*goals)[k];
      const json::Value* name = json::find(goal, "name");
      const double remaining = std::max(plan_number(goal, "target") - plan_number(goal, "saved"), 0.0);
      const double monthly = plan_number(goal, "monthly");
      const double allocation = monthly > 0.0 ? monthly : share;
      // Remaining 4000 at 300 a month is 13.3, so 14 months. A result of 0, from no allocation or
      // nothing remaining, is shown as "Not scheduled".
      const int64_t months = allocation > 0.0 ? plan_ceil(remaining / allocation) : 0;
      goal_funding.push_back({
          {"goal", name != nullptr && name->is_string() ? name->get<std::string>() : std::string("Goal")},
          {"monthly_allocation", plan_money(allocation)},
          {"projected_completion", months > 0 ? fmt::format("{} months", months) : std::string("Not scheduled")},
          {"detail", fmt::format("Remaining ${}. Allocate ${}/mo.", plan_whole(remaining), plan_whole(allocation))},
      });
    }
  }

  // Step 4: investment allocation.
  const PlanProfile profile = plan_profile(risk_tolerance);
  const size_t column = static_cast<size_t>(profile);
  json::Value allocation = json::Value::array();
  for (const auto& v : PLAN_VEHICLES) {
    allocation.push_back({
        {"vehicle", v.vehicle},
        {"percent", v.percent[column]},
        {"monthly_amount", plan_money(std::max(v.percent[column] * investable / 100.0, 0.0))},
        {"rationale", v.rationale},
    });
  }

  // Step 5: retirement projection.
  const double rate = profile == PlanProfile::Conservative ? 0.05 : profile == PlanProfile::Aggressive ? 0.09 : 0.07;
  // The range is two points either side of the rate: 5% to 9% for moderate. The limits of 3% and
  // 11% are just reached by the conservative and aggressive profiles.
  const double low_rate = std::max(rate - 0.02, 0.03);
  const double high_rate = std::min(rate + 0.02, 0.11);
  const int64_t months = std::max<int64_t>(12 * years, 1);
  // Uses the stated contribution, not the 10% advised above, because the projection describes the
  // current pace.
  const double inflow = match + contribution;
  const double projected = projected_value(savings, inflow, rate, months);
  const double low = projected_value(savings, inflow, low_rate, months);
  const double high = projected_value(savings, inflow, high_rate, months);
  // Assumes 4% of the balance is withdrawn a year: 600000 gives 2000 a month.
  const double retirement_income = projected * 0.04 / 12.0;
  // The floor of 3500 also keeps the division below from having a zero divisor when there is no
  // income.
  const double need = std::max(0.7 * income, 3500.0);
  // An income of 2000 against a need of 4200 is 47.6%, so 48. Saturating first keeps a huge ratio
  // within int64_t before it is clamped.
  const int64_t readiness = std::clamp<int64_t>(numbers::saturating_i64(std::round(retirement_income / need * 100.0)), 1, 100);
  const double fifteen_percent = 0.15 * income;
  // std::max would return its first argument if that were NaN, so the contribution is chosen
  // explicitly in that case.
  const double recommended = std::isnan(fifteen_percent) ? contribution : std::max(fifteen_percent, contribution);

  // Step 6: risk score.
  int64_t score = free < 0.0 ? 55 : 80;
  // The ratios to income mean nothing without a positive income, so both deductions are skipped
  // then.
  if (income > 0.0) {
    if (recurring > 0.6 * income) score -= 10;
    if (debt > income) score -= 10;
  }
  if (recurring > 0.0 && cash < recurring) score -= 15;
  // Starting from 80 or 55 with at most 35 taken off, the score lies between 20 and 80, so the
  // clamp only matters if the weights change.
  score = std::clamp<int64_t>(score, 1, 100);

  // Step 7: the sections.
  json::Value plan = json::Value::object();
  plan["summary"] = fmt::format(
      "Monthly income is about ${}, recurring charges are ${}, and variable spending is about ${}. "
      "Estimated free cash flow is ${}/mo.",
      plan_whole(income), plan_whole(recurring), plan_whole(variable), plan_whole(free));
  const double emergency_portion = std::max(emergency_monthly, 0.0);
  const double goals_portion = std::max(goals_pool, 0.0);
  // The sentence rounds each portion separately, so its parts may not add up to the printed total:
  // three portions of 10.4 read 10 each, their total 31.
  plan["monthly_savings_target"] = {
      {"total", plan_money(savings_total)},
      {"emergency_portion", plan_money(emergency_portion)},
      {"goals_portion", plan_money(goals_portion)},
      {"retirement_portion", plan_money(retirement_monthly)},
      {"rationale", fmt::format("Save ${}/mo total: ${} to emergency fund, ${} toward goals, ${} to retirement.",
                                plan_whole(savings_total), plan_whole(emergency_portion),
                                plan_whole(goals_portion), plan_whole(retirement_monthly))},
  };
  plan["investment_allocation"] = std::move(allocation);
  const double debt_payment = std::max(debt_monthly, 0.0);
  // All three items appear in every plan; without debt the third one shows $0.
  plan["action_items"] = json::Value::array({
      {{"priority", 1},
       {"title", "Set monthly spending caps"},
       {"detail", fmt::format("Keep variable spending near ${}/mo.", plan_whole(std::max(0.95 * variable, 0.0)))},
       {"timeline", "This week"}},
      {{"priority", 2},
       {"title", "Build emergency fund"},
       {"detail", fmt::format("Contribute around ${}/mo until reserve reaches ${}.", plan_whole(emergency_portion),
                              plan_whole(emergency_target))},
       {"timeline", "This month"}},
      {{"priority", 3},
       {"title", "Accelerate debt payoff"},
       {"detail", fmt::format("Add about ${}/mo in extra principal payments.", plan_whole(debt_payment))},
       {"timeline", "Next 3 months"}},
  });
  plan["debt_strategy"] = {
      {"approach", has_debt ? "Avalanche" : "N/A"},
      {"monthly_payment", plan_money(debt_payment)},
      {"detail", has_debt ? "Prioritize highest-interest debt first while maintaining minimum payments."
                          : "No significant debt strategy required."},
  };
  plan["savings_plan"] = {
      {"emergency_fund_target", plan_money(emergency_target)},
      {"emergency_fund_monthly", plan_money(emergency_portion)},
      {"emergency_fund_months_to_goal", std::max<int64_t>(months_to_target, 0)},
      {"detail", "Reach 3 months of essential recurring costs first, then extend to 6 months."},
  };
  plan["goal_funding"] = std::move(goal_funding);
  plan["retirement_projection"] = {
      {"projected_balance", plan_money(projected)},
      {"projected_balance_low", plan_money(low)},
      {"projected_balance_high", plan_money(high)},
      {"monthly_retirement_income", plan_money(retirement_income)},
      {"readiness_score", readiness},
      {"recommended_contribution", plan_money(recommended)},
      {"detail", fmt::format("At current contribution pace, projected retirement balance is about ${} by age {}.",
                             plan_whole(projected), retirement_age)},
      {"actions", json::Value::array({"Increase monthly retirement contribution toward 15% of income.",
                                      "Rebalance portfolio annually.", "Maximize employer match contributions."})},
  };
  // The factors test debt and cash without the score's conditions on income and recurring charges.
  // With zero income and some debt the text says "elevated" although no points were taken off for
  // it.
  plan["risk_assessment"] = {
      {"score", score},
      {"label", risk_label(score)},
      {"factors", json::Value::array({
                      free < 0.0 ? "Negative monthly free cash flow." : "Cash flow is positive.",
                      debt > income ? "Debt level is elevated vs income." : "Debt level appears manageable.",
                      cash < recurring ? "Emergency reserves are below one month of fixed costs."
                                       : "Emergency reserves cover at least one month of fixed costs.",
                  })},
  };
  return plan;
}

}  // namespace kiru::insights
