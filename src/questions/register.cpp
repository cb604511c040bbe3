#include "commands/registry.h"
#include "questions/commands.h"

namespace kiru::questions {

void register_questions_commands(commands::Registry& r) {
  r.set<"teller_categorize_pending", &teller_categorize_pending>();
  r.set<"teller_invalidate_auto_categories", &teller_invalidate_auto_categories>();
}

}  // namespace kiru::questions
