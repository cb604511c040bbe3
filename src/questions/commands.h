// The question engine's page commands. Thread-safe.
#pragma once

namespace kiru::commands {
class Registry;
}

namespace kiru::questions {

// Registers the question engine's commands with the program's command registry.
void register_questions_commands(commands::Registry& r);

}  // namespace kiru::questions
