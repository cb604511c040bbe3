// The question engine's page commands. Thread-safe.
#pragma once

namespace kiru::commands {
class Registry;
}

namespace kiru::questions {

// Registers the question engine's commands with the program's command registry.
void register_questions_commands(commands::Registry& r);

// teller_chat is answer_finance_question (engine.h) and teller_explain_transaction is
// explain_transaction (explain.h): the table names them.

}  // namespace kiru::questions
