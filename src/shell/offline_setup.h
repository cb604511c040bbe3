// The start-up steps that need no network, shared by every front door: after
// this, the managed states are registered and commands may run. Run once per
// application, before the first command.
#pragma once
#include "commands/app_handle.h"

namespace kiru::shell {

// In order: the data directory; the vault's start-up migration of a legacy
// "vault.json"; an empty CloudState (the cloud session restore fills it once the
// cloud subsystem has one); an empty RelayState. Never fails: each step handles
// its own errors.
void run_offline_setup(const commands::AppHandle& app);

}  // namespace kiru::shell
