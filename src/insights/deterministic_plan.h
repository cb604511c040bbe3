// The rule-based financial plan: all nine sections of the plan record computed
// from the monthly totals, the cash and debt totals and the user's risk
// tolerance, goals and retirement figures. No model, no store, no logging; a pure
// function, safe from any thread.
#pragma once
#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace kiru::insights {

// The band of a risk score: "Excellent" (80+), "Good" (65+), "Fair" (45+),
// "Needs Work" (25+), else "Critical".
std::string_view risk_label(int64_t score);

// The plan. `goals_json` is a JSON array of {"name","target","saved","monthly"}
// and `retirement_json` an object of {"current_age","target_age","savings",
// "monthly_contribution","employer_match"}; anything unreadable takes the
// defaults. Money is unrounded; non-finite values are written as null.
json::Value build_deterministic_plan(double monthly_income_total, double monthly_recurring_total,
                                     double variable_spend_total, double cash_savings_total,
                                     double credit_debt_total, std::string_view risk_tolerance,
                                     std::string_view goals_json, std::string_view retirement_json);

}  // namespace kiru::insights
