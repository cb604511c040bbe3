// The page's commands of this folder. See register.cpp for the names.
#pragma once
namespace kiru::commands {
class Registry;
}

namespace kiru::insights {

void register_insights_commands(commands::Registry& r);

// The handlers are teller_get_insights (generate.h) and financial_plan_generate
// (plan_generation.h).

}  // namespace kiru::insights
