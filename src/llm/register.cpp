/*
 * Registers the three LLM commands, pairing each name with its function at compile time.
 */
#include "llm/commands.h"
#include "commands/registry.h"

namespace kiru::llm {

void register_llm_commands(commands::Registry& r) {
  r.set<"load_llm_config", &load_llm_config>();
  r.set<"save_llm_config", &save_llm_config>();
  r.set<"test_llm_connection", &test_llm_connection>();
}

}  // namespace kiru::llm
