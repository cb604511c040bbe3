/*
 * Forwards the page's two insight commands to their generators, passing the arguments on unchanged
 * and handing back the generator's Result, value or error, as it is.
 */
#include "insights/commands.h"

#include "insights/generate.h"
#include "insights/plan_generation.h"

namespace kiru::insights {

Result<json::Value> teller_get_insights() { return generate_insights(); }

Result<json::Value> financial_plan_generate(const std::string& risk_tolerance, const std::string& goals_json,
                                            const std::string& additional_context,
                                            const std::string& retirement_json) {
  return generate_financial_plan(risk_tolerance, goals_json, additional_context, retirement_json);
}

}  // namespace kiru::insights
