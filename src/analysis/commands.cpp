/*
 * Forwards the page's analysis command straight to run_smart_analysis, result or error unchanged.
 */
#include "analysis/commands.h"

#include "analysis/smart_analysis.h"

namespace kiru::analysis {

Result<json::Value> teller_smart_analyze() { return run_smart_analysis(); }

}  // namespace kiru::analysis
