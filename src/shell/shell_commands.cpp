/*
 * Adapts the shell's functions to the JSON result form the command registry takes and binds them
 * to their command names; the work is done by the profile, backend URL and opener functions, whose
 * errors are passed on.
 */
#include "shell/shell_commands.h"

#include "shell/backend_url.h"
#include "shell/open_external.h"
#include "shell/profile.h"

namespace kiru::shell {

Result<json::Value> is_backend_ready() { return json::Value(true); }

Result<json::Value> get_backend_url() { return json::Value(backend_base_url()); }

Result<json::Value> get_user_profile_command() { return get_user_profile(); }

Result<json::Value> save_user_profile_command(json::Value profile) {
  return save_user_profile(profile);
}

Result<json::Value> open_external(std::string url, const commands::AppHandle& app) {
  if (auto opened = open_external_target(app, url); !opened) return fail(std::move(opened.error()));
  // Success has no value to report, so the caller gets JSON null.
  return json::Value(nullptr);
}

void register_shell_commands(commands::Registry& r) {
  r.set<"is_backend_ready", &is_backend_ready>();
  r.set<"get_backend_url", &get_backend_url>();
  r.set<"get_user_profile", &get_user_profile_command>();
  r.set<"save_user_profile", &save_user_profile_command>();
  r.set<"open_external", &open_external>();
}

}  // namespace kiru::shell
