// The program's registry: every subsystem's handlers in one table. Built once,
// on first use, and read-only afterwards; safe to share between threads.
#pragma once
#include "commands/registry.h"

namespace kiru::shell {

// The registry of the program: placeholders, then every subsystem's handlers.
const commands::Registry& default_registry();

// Adds every subsystem's handlers to `r`.
void register_all_commands(commands::Registry& r);

}  // namespace kiru::shell
