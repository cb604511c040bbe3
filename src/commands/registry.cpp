/*
 * Every slot starts with the same fallback pointer, and a slot still holding it counts as
 * unregistered, so set_at can detect a second registration without separate flags.
 */
#include "commands/registry.h"

#include <cstdio>
#include <cstdlib>

namespace kiru::commands {

Result<std::string> not_built_yet(Invocation& invocation) {
  return failf("{} is not built yet", invocation.spec.name);
}

Registry::Registry() : Registry(&not_built_yet) {}

Registry::Registry(Handler fallback) : fallback_(fallback) { handlers_.fill(fallback); }

void Registry::set_at(size_t index, Handler handler) {
  if (!is_placeholder(index)) {
    std::string_view name = COMMANDS[index].name;
    // A string_view need not end in NUL, so its length bounds the print.
    std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  handlers_[index] = handler;
}

}  // namespace kiru::commands
