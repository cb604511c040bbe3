// The commands the shell answers itself: is_backend_ready, get_backend_url,
// get_user_profile, save_user_profile and open_external. Thread-safe.
#pragma once
#include <string>

#include "commands/app_handle.h"
#include "commands/registry.h"
#include "common/json.h"
#include "common/result.h"

namespace kiru::shell {

// true, always.
Result<json::Value> is_backend_ready();
// backend_base_url() as a JSON string.
Result<json::Value> get_backend_url();
Result<json::Value> get_user_profile_command();
Result<json::Value> save_user_profile_command(json::Value profile);
// null once the system handler has the target, else the refusal or launch error.
Result<json::Value> open_external(std::string url, const commands::AppHandle& app);

void register_shell_commands(commands::Registry& r);

}  // namespace kiru::shell
