#include "bank/commands.h"
#include "bank/institutions.h"
#include "shell/registry.h"

namespace kiru::bank {

void register_bank_commands(shell::Registry& r) {
  r.set<"teller_list_institutions", &teller_list_institutions>();
}

}  // namespace kiru::bank
