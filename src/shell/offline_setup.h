// The start-up steps that need no network, shared by every front door: after
// this, the managed states are registered and commands may run. Run once per
// application, before the first command.
#pragma once
#include "commands/app_handle.h"

namespace kiru::shell {

// In order: the data directory; the vault's start-up migration; the live
// dashboard's bills refresh; the cloud session
// restored from its files, registered as CloudState; an empty RelayState.
// Never fails: each step handles its own errors.
void run_offline_setup(const commands::AppHandle& app);

}  // namespace kiru::shell
