#include "analysis/commands.h"
#include "analysis/smart_analysis.h"
#include "commands/registry.h"

namespace kiru::analysis {
namespace {

// The answer goes out as the text the run stored, not written a second time.
Result<commands::Reply> teller_smart_analyze_reply() {
  Result<std::string> text = run_smart_analysis_text();
  if (!text) return fail(std::move(text.error()));
  return commands::Reply::from_json_text(std::move(*text));
}

}  // namespace

void register_analysis_commands(commands::Registry& r) {
  r.set<"teller_smart_analyze", &teller_smart_analyze_reply>();
}

}  // namespace kiru::analysis
