/*
 * Binds the two command names of the questions module to the functions that answer them.
 */
#include "commands/registry.h"
#include "questions/commands.h"
#include "questions/engine.h"
#include "questions/explain.h"

namespace kiru::questions {

void register_questions_commands(commands::Registry& r) {
  r.set<"teller_chat", &answer_finance_question>();
  r.set<"teller_explain_transaction", &explain_transaction>();
}

}  // namespace kiru::questions
