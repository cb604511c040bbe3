// The page's command of this folder: the spending analysis. Thread-safe. See
// register.cpp for the names.
#pragma once
#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::analysis {

// run_smart_analysis: the analysis result, or "No transactions found. Please
// connect a bank account first." for an empty store.
Result<json::Value> teller_smart_analyze();

void register_analysis_commands(commands::Registry& r);

}  // namespace kiru::analysis
