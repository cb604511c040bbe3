// The page's commands of this folder. See register.cpp for the names.
#pragma once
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

}  // namespace kiru::insights
