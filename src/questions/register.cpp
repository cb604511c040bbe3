#include "commands/registry.h"
#include "questions/commands.h"

namespace kiru::questions {

void register_questions_commands(commands::Registry& r) {
  r.set<"teller_chat", &teller_chat>();
  r.set<"teller_explain_transaction", &teller_explain_transaction>();
}

}  // namespace kiru::questions
