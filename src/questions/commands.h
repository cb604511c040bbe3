// The question engine's page commands. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}

namespace kiru::questions {

// Registers the question engine's commands with the program's command registry.
void register_questions_commands(commands::Registry& r);

// ---- Questions (commands.cpp)
// {"answer": text} for `query`, or the engine's error text (engine.h).
Result<json::Value> teller_chat(std::string query);
// The explanation object of explain_transaction (explain.h), or its error text.
Result<json::Value> teller_explain_transaction(std::string description, std::string amount);

}  // namespace kiru::questions
