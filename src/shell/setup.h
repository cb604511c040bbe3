// The setup hook the application runs once when it starts, before any command.
#pragma once
#include "shell/app_handle.h"

namespace kiru::shell {

// In order: the vault's start-up migration, the cloud session restore and the two
// managed states (CloudState, RelayState) through run_offline_setup; the start-up
// task; then "backend_ready" with {} to the page. Never fails: each step handles
// its own errors and a refused emit is ignored.
void setup_app(const AppHandle& app);

}  // namespace kiru::shell
