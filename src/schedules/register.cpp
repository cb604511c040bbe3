/*
 * Binds command names to their handlers in the program's registry. The schedule and file commands
 * go to real functions, the rest to handlers generated from the placeholder template. Names are
 * template arguments, so a placeholder name absent from the command table stops the build.
 */
#include "schedules/commands.h"
#include "schedules/placeholders.h"
#include "commands/registry.h"

namespace kiru::schedules {

void register_schedules_commands(commands::Registry& r) {
  // These four are defined over the schedule store and return its outcome as JSON.
  r.set<"schedule_create", &schedule_create>();
  r.set<"schedule_delete", &schedule_delete>();
  r.set<"schedule_list", &schedule_list>();
  r.set<"schedule_update", &schedule_update>();

  r.set<"check_user_files", &check_user_files>();
  r.set<"export_file", &export_file>();
  r.set<"export_file_binary", &export_file_binary>();
  r.set<"get_log_dir", &get_log_dir>();
  r.set<"save_user_file", &save_user_file>();

  // The commands of features this build does not carry (placeholders.h).
  r.set<"list_memories", placeholder<"list_memories">>();
  // Each placeholder line states its name twice: the first selects the command to bind, the second
  // selects the parameter list and the answer. Both must agree. A name known to the command table
  // but absent from the placeholder table still compiles and fails when called.
  r.set<"list_memory_suggestions", placeholder<"list_memory_suggestions">>();
  r.set<"review_memory_suggestion", placeholder<"review_memory_suggestion">>();
  r.set<"delete_memory", placeholder<"delete_memory">>();
  r.set<"list_playbooks", placeholder<"list_playbooks">>();
  r.set<"delete_playbook", placeholder<"delete_playbook">>();
  r.set<"list_learnings", placeholder<"list_learnings">>();
  r.set<"delete_learning", placeholder<"delete_learning">>();
  r.set<"get_memory_dashboard", placeholder<"get_memory_dashboard">>();
  r.set<"get_budget_status", placeholder<"get_budget_status">>();
  r.set<"set_cost_budgets", placeholder<"set_cost_budgets">>();
  r.set<"get_task_history", placeholder<"get_task_history">>();
  r.set<"connections_status", placeholder<"connections_status">>();
  r.set<"telemetry_track_app_ready", placeholder<"telemetry_track_app_ready">>();
  r.set<"telemetry_fetch_analytics", placeholder<"telemetry_fetch_analytics">>();
  r.set<"snaptrade_has_credentials", placeholder<"snaptrade_has_credentials">>();
  // This one and the next fail with the SnapTrade text, whatever the arguments.
  r.set<"snaptrade_save_credentials", placeholder<"snaptrade_save_credentials">>();
  r.set<"snaptrade_start_connect", placeholder<"snaptrade_start_connect">>();
  r.set<"snaptrade_list_authorizations", placeholder<"snaptrade_list_authorizations">>();
  r.set<"snaptrade_remove_authorization", placeholder<"snaptrade_remove_authorization">>();
  // Answers "enabled": false even when asked to enable, which agrees with what
  // snaptrade_get_auto_trade reports.
  r.set<"snaptrade_set_auto_trade", placeholder<"snaptrade_set_auto_trade">>();
  r.set<"snaptrade_get_auto_trade", placeholder<"snaptrade_get_auto_trade">>();
  r.set<"snaptrade_clear_credentials", placeholder<"snaptrade_clear_credentials">>();
  r.set<"mcp_list", placeholder<"mcp_list">>();
  // Answers a bare array, unlike its two neighbours, which wrap theirs in an object.
  r.set<"mcp_list_providers", placeholder<"mcp_list_providers">>();
  r.set<"mcp_list_registry", placeholder<"mcp_list_registry">>();
  r.set<"mcp_connect_and_register", placeholder<"mcp_connect_and_register">>();
  r.set<"mcp_disconnect_and_unregister", placeholder<"mcp_disconnect_and_unregister">>();
  r.set<"mcp_add_http", placeholder<"mcp_add_http">>();
  r.set<"mcp_add_local", placeholder<"mcp_add_local">>();
  r.set<"mcp_approve_command", placeholder<"mcp_approve_command">>();
  r.set<"mcp_save_api_key", placeholder<"mcp_save_api_key">>();
  r.set<"mcp_get_tools_detailed", placeholder<"mcp_get_tools_detailed">>();
  r.set<"mcp_test_tool", placeholder<"mcp_test_tool">>();
  // Both sign-in commands fail with the same OAuth text, so no flow can be started or completed.
  r.set<"oauth_start", placeholder<"oauth_start">>();
  r.set<"oauth_complete_from_poll", placeholder<"oauth_complete_from_poll">>();
}

}  // namespace kiru::schedules
