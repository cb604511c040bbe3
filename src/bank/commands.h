// The bank connection's page commands and their registration. Thread-safe.
#pragma once

namespace kiru::shell {
class Registry;
}

namespace kiru::bank {

// Registers the bank commands with the program's command registry.
void register_bank_commands(shell::Registry& r);

}  // namespace kiru::bank
