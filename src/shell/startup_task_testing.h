// For tests only: what startup_task.h declares that no product code calls, kept
// apart so the product's header shows the one path it takes. Thread-safety as there.
#pragma once

#include "shell/startup_task.h"

namespace kiru::shell {

// The start-up task's steps, in order, on the caller's thread: the session check
// (CloudState held across the request and any refresh), "auth_ready" with {} once
// the lock is released, the start-up line of "relay_debug.log", the relay when phone
// access is on and a token exists (RelayState alone), then the scheduler and the
// timer in every case. Never fails: each step handles its own errors.
void check_session_on_startup(const commands::AppHandle& app,
                              const std::shared_ptr<cloud::CloudState>& cloud,
                              const std::shared_ptr<relay::RelayState>& relay,
                              const StartupSettings& settings = {});

}  // namespace kiru::shell
