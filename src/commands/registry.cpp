#include "commands/registry.h"

#include <cstdio>
#include <cstdlib>

namespace kiru::commands {

Result<std::string> not_built_yet(Invocation& invocation) {
  return failf("{} is not built yet", invocation.spec.name);
}

Registry::Registry() { handlers_.fill(&not_built_yet); }

void Registry::set_at(size_t index, Handler handler) {
  if (!is_placeholder(index)) {
    std::string_view name = COMMANDS[index].name;
    std::fprintf(stderr, "command %.*s registered twice\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  handlers_[index] = handler;
}

void Registry::set_raw(std::string_view name, Handler handler) {
  int index = find_command_index(name);
  if (index < 0) {
    std::fprintf(stderr, "no command %.*s in the table\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  set_at(static_cast<size_t>(index), handler);
}

}  // namespace kiru::commands
