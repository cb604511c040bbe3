/*
 * Holds the fixed answers of the commands whose features are absent and looks them up by name.
 * Each table entry carries either compact JSON text, parsed anew on every call, or a failure text
 * returned as the error. The handlers made by the placeholder template all end in this lookup,
 * passing the command table's name for their entry.
 */
#include "schedules/placeholders.h"
#include "schedules/placeholders_testing.h"

#include <array>

#include "commands/registry.h"

namespace kiru::schedules {
namespace {

constexpr std::string_view SNAPTRADE = "SnapTrade module not yet available in this build.";
constexpr std::string_view MCP = "MCP module not yet available in this build.";
constexpr std::string_view OAUTH = "OAuth module not yet available in this build.";

// The two helpers set the `fails` flag, so an entry's kind can be read from the call and the text
// cannot be paired with the wrong flag by accident.
constexpr PlaceholderCommand answer(std::string_view name, std::string_view json) {
  return {name, false, json};
}
constexpr PlaceholderCommand refuse(std::string_view name, std::string_view text) {
  return {name, true, text};
}

// The array's size follows from its entries. Names and texts are views of string literals, so they
// stay valid for the whole run. Order does not matter to the lookup, but a repeated name would
// hide the later entry. JSON texts are not checked at compile time; a malformed one shows up only
// when its command is called.
constexpr std::array PLACEHOLDERS{
    // Agent features.
    answer("list_memories", R"({"memories":[]})"),
    answer("list_memory_suggestions", R"({"suggestions":[]})"),
    answer("review_memory_suggestion", R"({"status":"ok"})"),
    answer("delete_memory", R"({"status":"deleted"})"),
    answer("list_playbooks", R"({"playbooks":[]})"),
    answer("delete_playbook", R"({"status":"deleted"})"),
    answer("list_learnings", R"({"learnings":[]})"),
    answer("delete_learning", R"({"status":"deleted"})"),
    answer("get_memory_dashboard",
           R"({"learning_count":0,"memory_count":0,"playbook_count":0,"suggestion_count":0})"),
    answer("get_budget_status",
           R"({"daily_budget_cents":null,"daily_spent_cents":0,"monthly_budget_cents":null,)"
           R"("monthly_spent_cents":0})"),
    answer("set_cost_budgets", R"({"status":"ok"})"),
    answer("get_task_history", R"({"tasks":[],"total":0})"),
    answer("connections_status", R"({"connections":[],"total_available":0,"total_connected":0})"),
    answer("telemetry_track_app_ready", R"({"status":"ok"})"),
    answer("telemetry_fetch_analytics", R"({"events":[],"total":0})"),
    // Brokerage linking.
    answer("snaptrade_has_credentials",
           R"({"client_id_preview":null,"configured":false,"user_registered":false})"),
    refuse("snaptrade_save_credentials", SNAPTRADE),
    refuse("snaptrade_start_connect", SNAPTRADE),
    answer("snaptrade_list_authorizations", R"({"authorizations":[]})"),
    refuse("snaptrade_remove_authorization", SNAPTRADE),
    answer("snaptrade_set_auto_trade", R"({"enabled":false,"status":"ok"})"),
    answer("snaptrade_get_auto_trade", R"({"enabled":false})"),
    answer("snaptrade_clear_credentials", R"({"status":"cleared"})"),
    // Tool servers.
    answer("mcp_list", R"({"servers":[]})"),
    answer("mcp_list_providers", "[]"),
    answer("mcp_list_registry", R"({"entries":[],"total":0})"),
    refuse("mcp_connect_and_register", MCP),
    refuse("mcp_disconnect_and_unregister", MCP),
    refuse("mcp_add_http", MCP),
    refuse("mcp_add_local", MCP),
    refuse("mcp_approve_command", MCP),
    refuse("mcp_save_api_key", MCP),
    answer("mcp_get_tools_detailed", R"({"tools":[]})"),
    refuse("mcp_test_tool", MCP),
    // Provider sign-in.
    refuse("oauth_start", OAUTH),
    refuse("oauth_complete_from_poll", OAUTH),
};

}  // namespace

// The span points at constant static data, so callers may keep it.
std::span<const PlaceholderCommand> placeholder_commands() { return PLACEHOLDERS; }

// "mcp_list" yields an object with an empty "servers" array; "mcp_add_http" fails with the MCP
// text.
Result<commands::Reply> answer_placeholder(std::string_view name) {
  for (const PlaceholderCommand& c : PLACEHOLDERS) {
    if (c.name != name) continue;
    // Must precede the parsing, as a refusal's text is plain prose and not JSON.
    if (c.fails) return fail(std::string(c.text));
    auto value = json::parse(c.text);
    if (!value) return failf("{}: its answer is not JSON", name);
    return commands::Reply(*value);
  }
  // Reached when a command is bound to a placeholder handler but has no entry in the table above.
  return failf("{} is not built yet", name);
}

}  // namespace kiru::schedules
