// The page's commands of this folder. See register.cpp for the names.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::insights {

void register_insights_commands(commands::Registry& r);

// ---- Insights (commands.cpp): the value or error text of generate_insights
// (generate.h) unchanged.
Result<json::Value> teller_get_insights();

// generate_financial_plan of the four texts.
Result<json::Value> financial_plan_generate(const std::string& risk_tolerance, const std::string& goals_json,
                                            const std::string& additional_context,
                                            const std::string& retirement_json);

}  // namespace kiru::insights
