// The fixed table of the 185 commands the page can invoke: exact names, the named
// arguments in the handler's declaration order with their types, what else each
// handler takes, and the mode. Grouped by the subsystem that owns the handler,
// alphabetical within a group. Constant data; lookup is exact, case-sensitive and
// allocation-free. Safe from any thread.
//
// This file lists commands; it does not say who answers them. Handlers live with
// their subsystem and are registered by name (see registry.h):
//   1. in src/<area>/commands.cpp define the handler with the parameters the entry
//      below gives, e.g. for "teller_get_balance":
//        Result<json::Value> teller_get_balance(std::string account_id);
//   2. register it, one line per command, in that area's register function:
//        void register_bank_commands(commands::Registry& r) {
//          r.set<"teller_get_balance", &teller_get_balance>();
//        }
//   3. once per area, call the register function from register_all_commands
//      (src/shell/command_registrations.cpp), where the line is already waiting.
// A command nobody registers answers "{name} is not built yet". Registering a
// name that is not here, or a handler whose parameters do not match the entry,
// fails to compile. Do not edit this table to add a handler.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "commands/command_spec.h"

namespace kiru::commands {

inline constexpr size_t COMMAND_COUNT = 185;

namespace table_detail {
using namespace spec;

inline constexpr std::array<CommandSpec, COMMAND_COUNT> COMMANDS = {{
    // 1: Application shell, start-up and command dispatch (src/shell)
    command("get_user_profile", 1, {}),
    command("is_backend_ready", 1, {}, TAKES_NOTHING, Mode::Sync),
    command("open_external", 1, {text("url")}, TAKES_APP, Mode::Sync),
    command("save_user_profile", 1, {json("profile")}),

    // 2: Local vault and protected files (src/vault)
    command("vault_delete", 2, {text("field_path")}),
    command("vault_get", 2, {text("field_path")}),
    command("vault_list", 2, {text("prefix")}),
    command("vault_set", 2, {text("field_path"), text("value")}),

    // 4: Bank connection and synchronisation (src/bank)
    over_store(command("teller_clear_credentials", 4, {})),
    over_store(command("teller_get_accounts", 4, {})),
    over_store(command("teller_get_balance", 4, {text("account_id")})),
    over_store(command("teller_get_dashboard", 4, {})),
    over_store(command("teller_get_dashboard_cached", 4, {})),
    over_store(command("teller_has_credentials", 4, {})),
    over_store(command("teller_list_enrollments", 4, {})),
    over_store(command("teller_list_institutions", 4, {})),
    over_store(command("teller_remove_enrollment", 4, {text("enrollment_id")}, TAKES_CLOUD)),
    over_store(command("teller_save_credentials", 4, {text("zip_path"), text("app_id")}, TAKES_APP)),
    over_store(command("teller_start_connect", 4, {}, TAKES_APP)),

    // 5: Categorisation, rules and language-model access (src/categorize, src/llm)
    over_store(command("category_rules_create", 5,
            {text("conditions_json"), text("actions_json"), opt_text("stage")})),
    over_store(command("category_rules_delete", 5, {text("id")})),
    over_store(command("category_rules_list", 5, {})),
    over_store(command("category_rules_test", 5, {text("id")})),
    over_store(command("category_rules_update", 5,
            {text("id"),
             text("conditions_json"),
             text("actions_json"),
             opt_text("stage"),
             opt_boolean("enabled")})),
    over_store(command("load_llm_config", 5, {})),
    over_store(command("save_llm_config", 5, {json("config")})),
    over_store(command("teller_categorize_pending", 5, {})),
    over_store(command("teller_invalidate_auto_categories", 5, {})),
    over_store(command("test_llm_connection", 5,
            {text("provider"), text("api_key"), text("model"), opt_text("base_url")})),

    // 6: Merchant intelligence (src/merchants)
    over_store(command("get_merchant_logo", 6, {text("domain")})),

    // 7: Analytics, anomalies, cash flow and net worth (src/analytics)
    over_store(command("cashflow_sankey_get", 7, {text("period_key"), json("options_json")})),
    over_store(command("networth_snapshot_get", 7, {json("range_json")})),
    over_store(command("teller_get_anomalies", 7, {})),
    over_store(command("teller_networth_timeline", 7, {opt_int32("months_back")})),
    over_store(command("teller_networth_timeline_daily", 7, {opt_int32("days_back")})),

    // 8: Spending analysis and recurring-charge detection (src/analysis)
    over_store(command("teller_smart_analyze", 8, {})),

    // 9: AI insights, financial plan and goals (src/insights)
    over_store(command("financial_plan_generate", 9,
            {text("risk_tolerance"),
             text("goals_json"),
             text("additional_context"),
             text("retirement_json")})),
    over_store(command("teller_get_insights", 9, {})),

    // 10: Finance question engine (src/questions)
    over_store(command("teller_chat", 10, {text("query")})),
    over_store(command("teller_explain_transaction", 10, {text("description"), text("amount")})),

    // 11: Forecast simulator, budgets, bills calendar and notifications (src/planning)
    over_store(command("bills_calendar_create_event", 11,
            {text("merchant_key"),
             text("title"),
             number("expected_amount"),
             text("due_date"),
             integer("frequency_days"),
             number("confidence")})),
    over_store(command("bills_calendar_delete_event", 11, {text("event_id")})),
    over_store(command("bills_calendar_get", 11, {text("range_start"), text("range_end")})),
    over_store(command("bills_calendar_mark_paid", 11, {text("event_id"), text("paid_tx_id")})),
    over_store(command("bills_calendar_refresh_auto_events", 11, {})),
    over_store(command("bills_calendar_skip", 11, {text("event_id")})),
    over_store(command("bills_calendar_update_event", 11,
            {text("event_id"), text("title"), number("expected_amount"), text("due_date")})),
    over_store(command("budget_month_close", 11, {text("month"), json("close_mode_json")})),
    over_store(command("budget_month_get", 11, {text("month")})),
    over_store(command("budget_month_set", 11, {text("month"), json("categories_json")})),
    over_store(command("budget_rollover_apply", 11, {text("from_month"), text("to_month")})),
    over_store(command("budget_rollover_preview", 11, {text("from_month"), text("to_month")})),
    over_store(command("notification_rules_get", 11, {})),
    over_store(command("notification_rules_set", 11, {json("rules_json")})),
    over_store(command("notifications_check", 11, {}, TAKES_APP)),
    over_store(command("notifications_test", 11, {text("rule_type")}, TAKES_APP)),
    over_store(command("simulator_decide", 11,
            {number("amount"), opt_text("date"), opt_text("description"), opt_text("recurring")})),
    over_store(command("simulator_forecast", 11, {opt_uint32("horizon_days"), opt_text_list("account_ids")})),
    over_store(command("simulator_forecast_at", 11, {text("date")})),
    over_store(command("simulator_scenarios", 11, {})),
    over_store(command("simulator_what_if", 11, {json("scenario")})),

    // 12: Household, manual accounts, transaction edits, imports and exports (src/ledger)
    over_store(command("household_member_invite", 12,
            {text("workspace_id"), text("user_id"), text("display_name"), text("role")})),
    over_store(command("household_member_list", 12, {text("workspace_id")})),
    over_store(command("household_member_remove", 12, {text("member_id")})),
    over_store(command("household_member_update", 12, {text("member_id"), json("patch_json")})),
    over_store(command("household_workspace_create", 12, {text("name"), text("owner_user_id")})),
    over_store(command("household_workspace_delete", 12, {text("workspace_id")})),
    over_store(command("household_workspace_list", 12, {})),
    over_store(command("household_workspace_update", 12, {text("workspace_id"), text("name")})),
    over_store(command("manual_accounts_delete", 12, {text("account_id")})),
    over_store(command("manual_accounts_history_add", 12,
            {text("account_id"), number("value"), text("effective_date")})),
    over_store(command("manual_accounts_list", 12, {})),
    over_store(command("manual_accounts_upsert", 12, {json("account_json")})),
    over_store(command("manual_income_clear_all", 12, {})),
    over_store(command("manual_income_delete", 12, {text("source_id")})),
    over_store(command("manual_income_list", 12, {})),
    over_store(command("manual_income_upsert", 12, {json("source_json")})),
    over_store(command("tags_create", 12, {text("name"), text("color")})),
    over_store(command("tags_delete", 12, {text("tag_id")})),
    over_store(command("tags_list", 12, {})),
    over_store(command("tags_update", 12, {text("tag_id"), json("patch_json")})),
    over_store(command("transaction_bulk_edit", 12, {json("apply_json")})),
    over_store(command("transaction_category_override", 12,
            {json("tx_ids_json"), text("category"), text("subcategory")})),
    over_store(command("transaction_edit_state_get", 12, {text("tx_id")})),
    over_store(command("transaction_exclude_toggle", 12, {json("tx_ids_json"), boolean("excluded")})),
    over_store(command("transaction_note_set", 12, {text("tx_id"), text("note")})),
    over_store(command("transaction_query_advanced", 12, {json("filter_json")})),
    over_store(command("transaction_split_clear", 12, {text("tx_id")})),
    over_store(command("transaction_split_set", 12, {text("tx_id"), json("split_lines_json")})),
    over_store(command("transaction_tags_add", 12, {json("tx_ids_json"), json("tag_ids_json")})),
    over_store(command("transaction_tags_remove", 12, {json("tx_ids_json"), json("tag_ids_json")})),
    over_store(command("transactions_export_csv", 12, {json("scope_json")})),
    over_store(command("transactions_import_commit", 12, {text("job_id"), json("options_json")})),
    over_store(command("transactions_import_map", 12, {text("job_id"), json("mapping_json")})),
    over_store(command("transactions_import_preview", 12, {text("file_path"), text("source_type")})),
    over_store(command("transactions_import_validate", 12, {text("job_id")})),

    // 13: Cloud account, sign-in, marketplace and vault sync (src/cloud)
    command("cloud_account_status", 13, {}, TAKES_CLOUD),
    command("cloud_forgot_password", 13, {text("email")}, TAKES_CLOUD),
    command("cloud_login", 13, {text("email"), text("password")}, TAKES_CLOUD | TAKES_RELAY),
    command("cloud_logout", 13, {}, TAKES_CLOUD | TAKES_RELAY),
    command("cloud_oauth_login", 13, {text("access_token"), text("refresh_token")},
            TAKES_CLOUD | TAKES_RELAY),
    command("cloud_oauth_start", 13, {text("provider")}, TAKES_CLOUD | TAKES_APP),
    command("cloud_register", 13,
            {text("email"), text("password"), text("display_name")}, TAKES_CLOUD | TAKES_RELAY),
    command("cloud_resend_code", 13, {text("email"), text("purpose")}, TAKES_CLOUD),
    command("cloud_reset_password", 13,
            {text("email"), text("code"), text("new_password")}, TAKES_CLOUD),
    command("cloud_verify_email", 13, {text("email"), text("code")},
            TAKES_CLOUD | TAKES_RELAY),
    command("connect_balance", 13, {}, TAKES_CLOUD),
    command("connect_onboard", 13, {}, TAKES_CLOUD),
    command("connect_refresh", 13, {}, TAKES_CLOUD),
    command("dev_delete_listing", 13, {text("listing_id")}, TAKES_CLOUD),
    command("dev_delete_submission", 13, {text("submission_id")}, TAKES_CLOUD),
    command("get_backend_url", 13, {}, TAKES_NOTHING, Mode::Sync),
    command("household_sync_pull", 13, {}, TAKES_CLOUD),
    command("household_sync_push", 13, {}, TAKES_CLOUD),
    command("install_featured_skill", 13, {text("skill_id")}),
    command("marketplace_get_installed", 13, {}),
    command("marketplace_install", 13, {text("skill_id")}, TAKES_CLOUD),
    command("marketplace_listing_detail", 13, {text("listing_id")}, TAKES_CLOUD),
    command("marketplace_purchase", 13,
            {text("listing_id"), text("skill_id"), opt_integer("price_cents")}, TAKES_CLOUD),
    command("marketplace_purchased", 13, {}, TAKES_CLOUD),
    command("marketplace_reviews", 13, {text("listing_id"), opt_text("sort")}, TAKES_CLOUD),
    command("marketplace_search", 13,
            {opt_text("query"),
             opt_text("category"),
             opt_text("sort"),
             opt_uint32("page")}, TAKES_CLOUD),
    command("marketplace_submit_review", 13,
            {text("skill_id"),
             text("listing_id"),
             uint8("rating"),
             opt_text("comment")}, TAKES_CLOUD),
    command("marketplace_uninstall", 13, {text("skill_id")}),
    command("merchant_intel_sync", 13, {}, TAKES_CLOUD),
    command("vault_ensure_key", 13, {}),
    command("vault_generate_key", 13, {}),
    command("vault_get_key_display", 13, {}),
    command("vault_has_key", 13, {}),
    command("vault_sync_auto_pull", 13, {}, TAKES_CLOUD),
    command("vault_sync_backfill", 13, {}, TAKES_CLOUD),
    command("vault_sync_delete", 13, {}, TAKES_CLOUD),
    command("vault_sync_pull", 13, {text("vault_key")}, TAKES_CLOUD),
    command("vault_sync_push", 13, {}, TAKES_CLOUD),
    command("vault_sync_status", 13, {}, TAKES_CLOUD),

    // 14: Mobile relay and device pairing (src/relay)
    command("mobile_access_get_status", 14, {}, TAKES_CLOUD | TAKES_RELAY),
    command("mobile_access_set_enabled", 14, {boolean("enabled")}, TAKES_CLOUD | TAKES_RELAY),
    command("mobile_relay_diagnostics", 14, {}, TAKES_CLOUD | TAKES_RELAY),
    command("pair_check_ready", 14, {}),
    command("pair_complete_exchange", 14, {text("code")}, TAKES_CLOUD),

    // 15: Schedules, agent features and user files (src/schedules)
    over_store(command("check_user_files", 15, {})),
    over_store(command("export_file", 15, {text("path"), text("content")})),
    over_store(command("export_file_binary", 15, {text("path"), text("data_base64")})),
    over_store(command("get_log_dir", 15, {})),
    over_store(command("save_user_file", 15, {text("file_type"), text("content")})),
    over_store(command("schedule_create", 15,
            {text("name"), text("instruction"), text("cron"), text("schedule_label")})),
    over_store(command("schedule_delete", 15, {text("id")})),
    over_store(command("schedule_list", 15, {})),
    over_store(command("schedule_update", 15, {text("id"), json("patch")})),
    over_store(command("connections_status", 15, {})),
    over_store(command("delete_learning", 15, {text("learning_id")})),
    over_store(command("delete_memory", 15, {text("memory_id")})),
    over_store(command("delete_playbook", 15, {text("playbook_id")})),
    over_store(command("get_budget_status", 15, {})),
    over_store(command("get_memory_dashboard", 15, {})),
    over_store(command("get_task_history", 15, {opt_uint32("limit"), opt_uint32("offset")})),
    over_store(command("list_learnings", 15, {})),
    over_store(command("list_memories", 15, {})),
    over_store(command("list_memory_suggestions", 15, {})),
    over_store(command("list_playbooks", 15, {})),
    over_store(command("mcp_add_http", 15, {text("name"), text("url"), opt_text("oauth_provider_id")})),
    over_store(command("mcp_add_local", 15,
            {text("name"), text("command"), opt_text_list("args"), opt_json("env")})),
    over_store(command("mcp_approve_command", 15, {text("name")})),
    over_store(command("mcp_connect_and_register", 15, {text("name")})),
    over_store(command("mcp_disconnect_and_unregister", 15, {text("name")})),
    over_store(command("mcp_get_tools_detailed", 15, {text("name")})),
    over_store(command("mcp_list", 15, {})),
    over_store(command("mcp_list_providers", 15, {opt_text("query"), opt_text("category")})),
    over_store(command("mcp_list_registry", 15,
            {opt_text("query"),
             opt_boolean("exclude_official"),
             opt_uint32("limit"),
             opt_uint32("offset")})),
    over_store(command("mcp_save_api_key", 15, {text("provider_id"), text("api_key")})),
    over_store(command("mcp_test_tool", 15, {text("server_name"), text("tool_name"), opt_json("args")})),
    over_store(command("oauth_complete_from_poll", 15, {text("provider_id"), text("poll_token")})),
    over_store(command("oauth_start", 15, {text("provider_id")}, TAKES_APP)),
    over_store(command("review_memory_suggestion", 15, {text("suggestion_id"), text("action")})),
    over_store(command("set_cost_budgets", 15,
            {opt_integer("daily_budget_cents"), opt_integer("monthly_budget_cents")})),
    over_store(command("snaptrade_clear_credentials", 15, {})),
    over_store(command("snaptrade_get_auto_trade", 15, {opt_text("broker_slug")})),
    over_store(command("snaptrade_has_credentials", 15, {})),
    over_store(command("snaptrade_list_authorizations", 15, {})),
    over_store(command("snaptrade_remove_authorization", 15, {text("authorization_id")})),
    over_store(command("snaptrade_save_credentials", 15, {text("client_id"), text("consumer_key")})),
    over_store(command("snaptrade_set_auto_trade", 15, {boolean("enabled"), opt_text("broker_slug")})),
    over_store(command("snaptrade_start_connect", 15, {text("broker_slug")}, TAKES_APP)),
    over_store(command("telemetry_fetch_analytics", 15, {})),
    over_store(command("telemetry_track_app_ready", 15, {})),
}};

// Table positions ordered by name, for binary search.
constexpr std::array<uint16_t, COMMAND_COUNT> sorted_positions() {
  std::array<uint16_t, COMMAND_COUNT> order{};
  for (size_t i = 0; i < COMMAND_COUNT; ++i) order[i] = static_cast<uint16_t>(i);
  std::sort(order.begin(), order.end(),
            [](uint16_t a, uint16_t b) { return COMMANDS[a].name < COMMANDS[b].name; });
  return order;
}
inline constexpr std::array<uint16_t, COMMAND_COUNT> BY_NAME = sorted_positions();

constexpr bool names_unique() {
  for (size_t i = 1; i < COMMAND_COUNT; ++i) {
    if (COMMANDS[BY_NAME[i - 1]].name == COMMANDS[BY_NAME[i]].name) return false;
  }
  return true;
}
static_assert(names_unique(), "a command name appears twice");

}  // namespace table_detail

// Every command, in table order. Positions are stable for the life of the build.
using table_detail::COMMANDS;

// The position of the command whose name is exactly `name`, or -1.
constexpr int find_command_index(std::string_view name) {
  size_t lo = 0;
  size_t hi = COMMAND_COUNT;
  while (lo < hi) {
    size_t mid = lo + (hi - lo) / 2;
    uint16_t pos = table_detail::BY_NAME[mid];
    std::string_view candidate = COMMANDS[pos].name;
    if (candidate == name) return pos;
    if (candidate < name) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

// The entry named exactly `name`, or nullptr.
constexpr const CommandSpec* find_command(std::string_view name) {
  int i = find_command_index(name);
  return i < 0 ? nullptr : &COMMANDS[static_cast<size_t>(i)];
}

}  // namespace kiru::commands
