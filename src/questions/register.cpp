#include "commands/registry.h"
#include "questions/commands.h"

namespace kiru::questions {

void register_questions_commands(commands::Registry& r) {}

}  // namespace kiru::questions
