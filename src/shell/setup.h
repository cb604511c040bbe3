// The setup hook the application runs once when it starts, before any command.
#pragma once
#include "commands/app_handle.h"

namespace kiru::shell {

// In order: run_offline_setup (data directory, vault migration, the two managed
// states); the relay task's body set to the relay session; the start-up task
// (spawn_startup_task); then "backend_ready" with {} to the page. Never fails: each
// step handles its own errors and a refused emit is ignored.
void setup_app(const commands::AppHandle& app);

}  // namespace kiru::shell
