// One line of what each command of the table does, for the command reference
// (docs/commands.md is written from this and the table), and the title of each
// area. Entries run in the table's order; a command added to the table without
// its line here fails to compile. Constant data; safe from any thread.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "commands/command_table.h"

namespace kiru::commands {

// One row of the reference: a command's exact name and the sentence that describes it. It is a
// plain aggregate, so the rows below can be written as brace pairs and built at compile time. The
// pairs are filled by position and both members have the same type, so the name has to come first;
// a row written the wrong way round still initialises, and is stopped only by the name comparison
// further down. The views own nothing: they point at string literals, which last as long as the
// program.
struct CommandSummary {
  // Repeats the name from the table although the row's position already says which command is
  // meant. The repetition is what makes the order checkable: with summaries alone, two swapped
  // rows would go unnoticed and describe each other's commands. It has to equal the table's name
  // character for character, case included, so renaming a command means changing both places. The
  // views are compared by content, so the two literals need not be the same object in memory.
  std::string_view name;
  // The sentence for a reader of the reference. The compile-time check asks only that it is not
  // empty; it can't tell whether the words still fit the handler. When a handler's behaviour
  // changes, this text has to be changed by hand with it, including conditions such as "needs a
  // linked bank" and rows that begin with "Placeholder" or say "Not available in this build.",
  // because nothing fails to compile if they go stale.
  std::string_view summary;
};

// Entry i describes COMMANDS[i], so a table position works here without a second search:
// find_command_index("vault_get") gives 5, and COMMAND_SUMMARIES[5] is its row. The order is the
// table's and not plain alphabetical; in the last group the names start over at connections_status
// after schedule_update, so sorting the rows would break the match. The size is stated, not
// deduced: a row too many is a compile error, while a row too few leaves an empty one at the end.
// The outer braces belong to std::array, the inner ones to the array it holds.
inline constexpr std::array<CommandSummary, COMMAND_COUNT> COMMAND_SUMMARIES = {{
    // Application shell
    {"get_user_profile", "Answers the saved user profile (a default profile when none is saved)."},
    {"is_backend_ready", "Answers whether the core has finished starting."},
    {"open_external", "Opens an http, https or mailto link, or an existing folder, with the system's handler."},
    {"save_user_profile", "Saves the user profile (any JSON object: name, currency, ...)."},

    // Vault
    {"vault_delete", "Removes one entry of the encrypted vault."},
    {"vault_get", "Answers one entry of the encrypted vault."},
    {"vault_list", "Lists the names of the vault's entries that begin with a prefix."},
    {"vault_set", "Stores one text entry in the encrypted vault."},

    // Bank
    {"teller_clear_credentials", "Removes the Teller certificate, key, application id and bank connections from the vault."},
    {"teller_get_accounts", "Fetches the linked bank accounts from Teller."},
    {"teller_get_balance", "Fetches one bank account's balance from Teller."},
    {"teller_get_dashboard", "Fetches every linked account's balance and new transactions from Teller, stores them and answers the dashboard."},
    {"teller_get_dashboard_cached", "Answers the dashboard (accounts and transactions, newest first) from the local store only."},
    {"teller_has_credentials", "Answers whether a Teller certificate and application id are stored."},
    {"teller_list_enrollments", "Lists the bank connections with their accounts."},
    {"teller_list_institutions", "Lists the banks Teller can link."},
    {"teller_remove_enrollment", "Removes one bank connection and deletes its accounts' stored data."},
    {"teller_save_credentials", "Imports a Teller certificate archive (a ZIP holding the certificate and private key PEM files) with its application id."},
    {"teller_start_connect", "Opens the bank's sign-in in the browser to link a bank; the event teller_enrollment_complete follows."},

    // Categorisation and model access
    {"category_rules_create", "Creates a category rule from JSON texts of conditions and actions."},
    {"category_rules_delete", "Deletes a category rule."},
    {"category_rules_list", "Lists the category rules in the order they apply."},
    {"category_rules_test", "Answers the stored transactions a rule would match, with their current categories."},
    {"category_rules_update", "Changes a category rule."},
    {"load_llm_config", "Answers the model settings of both tiers, with the stored provider keys masked."},
    {"save_llm_config", "Saves the model settings; provider keys go into the encrypted vault."},
    {"teller_categorize_pending", "Gives a category to every stored transaction that has none (rules, the payee cache, known merchants, then the model)."},
    {"teller_invalidate_auto_categories", "Forgets every automatic category, keeping the ones set by hand."},
    {"test_llm_connection", "Sends one test request to a model provider with a key and model."},

    // Merchants
    {"get_merchant_logo", "Answers a merchant's logo by its web domain (kept in the store once fetched)."},

    // Analytics
    {"cashflow_sankey_get", "Answers the cash-flow diagram of a period (income to spending categories)."},
    {"networth_snapshot_get", "Answers net worth over a date range from bank and manual accounts."},
    {"teller_get_anomalies", "Answers unusual spending (spikes, returning merchants, large first charges, ...) and savings opportunities."},
    {"teller_networth_timeline", "Answers net worth month by month."},
    {"teller_networth_timeline_daily", "Answers net worth day by day."},

    // Spending analysis
    {"teller_smart_analyze", "Runs the spending analysis: subscriptions, recurring income and bills, price changes, categories and savings."},

    // Insights
    {"financial_plan_generate", "Writes a financial plan from goals and risk tolerance (by the model, or a built-in plan without one); needs a spending analysis first."},
    {"teller_get_insights", "Answers up to ten model-written insights about the spending."},

    // Questions
    {"teller_chat", "Answers a question about the stored transactions in Markdown."},
    {"teller_explain_transaction", "Explains one transaction description and amount in plain words."},

    // Planning
    {"bills_calendar_create_event", "Adds a bill to the bills calendar by hand."},
    {"bills_calendar_delete_event", "Deletes a bill of the calendar."},
    {"bills_calendar_get", "Lists the bills due between two dates (YYYY-MM-DD)."},
    {"bills_calendar_mark_paid", "Marks a bill paid by a transaction."},
    {"bills_calendar_refresh_auto_events", "Adds the bills found among recurring charges to the calendar."},
    {"bills_calendar_skip", "Marks a bill skipped."},
    {"bills_calendar_update_event", "Changes a bill's title, amount and due date."},
    {"budget_month_close", "Closes a budget month."},
    {"budget_month_get", "Answers a month's budget (YYYY-MM) with what was spent in each category."},
    {"budget_month_set", "Sets a month's planned amounts by category."},
    {"budget_rollover_apply", "Carries each category's remainder from one budget month into the next."},
    {"budget_rollover_preview", "Answers what a rollover would carry, without storing it."},
    {"notification_rules_get", "Lists the notification rules."},
    {"notification_rules_set", "Replaces the notification rules (large transactions, bills due, ...)."},
    {"notifications_check", "Checks the notification rules now and raises what they find (also run after each hourly sync)."},
    {"notifications_test", "Raises one test notification of a rule type."},
    {"simulator_decide", "Answers whether a purchase is affordable now, and when it would be; needs a linked bank."},
    {"simulator_forecast", "Forecasts the balance day by day; needs a linked bank."},
    {"simulator_forecast_at", "Forecasts the balance on one future date; needs a linked bank."},
    {"simulator_scenarios", "Suggests savings ideas: subscriptions to cancel, categories to cut."},
    {"simulator_what_if", "Compares the forecast under a scenario with the baseline; needs a linked bank."},

    // Ledger
    {"household_member_invite", "Invites a member to a household workspace."},
    {"household_member_list", "Lists a household workspace's members."},
    {"household_member_remove", "Removes a household member."},
    {"household_member_update", "Changes a household member (role, status, name)."},
    {"household_workspace_create", "Creates a household workspace."},
    {"household_workspace_delete", "Deletes a household workspace."},
    {"household_workspace_list", "Lists the household workspaces."},
    {"household_workspace_update", "Renames a household workspace."},
    {"manual_accounts_delete", "Deletes a manual account."},
    {"manual_accounts_history_add", "Records a manual account's value on a date."},
    {"manual_accounts_list", "Lists the manual accounts (property, loans, cash, ... kept by hand)."},
    {"manual_accounts_upsert", "Adds or changes a manual account."},
    {"manual_income_clear_all", "Deletes every manual income source."},
    {"manual_income_delete", "Deletes a manual income source."},
    {"manual_income_list", "Lists the manual income sources."},
    {"manual_income_upsert", "Adds or changes a manual income source (name, amount, frequency)."},
    {"tags_create", "Creates a tag."},
    {"tags_delete", "Deletes a tag and takes it off every transaction."},
    {"tags_list", "Lists the tags."},
    {"tags_update", "Renames or recolours a tag."},
    {"transaction_bulk_edit", "Applies one edit (category, tags, exclusion, merchant name) to listed or filtered transactions."},
    {"transaction_category_override", "Sets the category of transactions by hand."},
    {"transaction_edit_state_get", "Answers a transaction's splits, tags and note."},
    {"transaction_exclude_toggle", "Leaves transactions out of (or back in) every analysis."},
    {"transaction_note_set", "Sets a transaction's note."},
    {"transaction_query_advanced", "Lists stored transactions by a filter (dates, amounts, merchant text, account, category), newest first."},
    {"transaction_split_clear", "Removes a transaction's splits."},
    {"transaction_split_set", "Splits a transaction into lines of their own category."},
    {"transaction_tags_add", "Tags transactions."},
    {"transaction_tags_remove", "Takes tags off transactions."},
    {"transactions_export_csv", "Exports transactions, bills, monthly summaries, budget against actual or net worth as CSV text."},
    {"transactions_import_commit", "Stores an import job's rows as transactions (duplicates skipped)."},
    {"transactions_import_map", "Maps an import job's columns to date, description and amount."},
    {"transactions_import_preview", "Reads a bank's CSV export into a new import job and guesses its columns."},
    {"transactions_import_validate", "Counts an import job's new, duplicate and incomplete rows, writing nothing."},

    // Cloud
    {"cloud_account_status", "Answers whether a cloud account is signed in, and which."},
    {"cloud_forgot_password", "Asks the cloud service to mail a password-reset code."},
    {"cloud_login", "Signs in to the cloud account with e-mail and password."},
    {"cloud_logout", "Signs out of the cloud account and stops the phone relay."},
    {"cloud_oauth_login", "Signs in to the cloud account with tokens from a browser sign-in."},
    {"cloud_oauth_start", "Starts a browser sign-in to the cloud account; the event cloud_oauth_complete follows."},
    {"cloud_register", "Creates a cloud account."},
    {"cloud_resend_code", "Asks the cloud service to mail a verification code again."},
    {"cloud_reset_password", "Sets a new cloud password with the mailed code."},
    {"cloud_verify_email", "Verifies the cloud account's e-mail address with the mailed code and signs in."},
    {"connect_balance", "Answers the developer balance held by the cloud service."},
    {"connect_onboard", "Starts the developer onboarding of the cloud service."},
    {"connect_refresh", "Refreshes the developer onboarding of the cloud service."},
    {"dev_delete_listing", "Deletes one of your marketplace listings."},
    {"dev_delete_submission", "Deletes one of your marketplace submissions."},
    {"get_backend_url", "Answers the address of the local backend."},
    {"household_sync_pull", "Downloads the household workspaces and members from the cloud and merges them."},
    {"household_sync_push", "Uploads the household workspaces and members to the cloud."},
    {"install_featured_skill", "Installs a featured marketplace skill."},
    {"marketplace_get_installed", "Lists the installed marketplace skills."},
    {"marketplace_install", "Installs a purchased marketplace skill."},
    {"marketplace_listing_detail", "Answers one marketplace listing."},
    {"marketplace_purchase", "Starts the purchase of a marketplace skill."},
    {"marketplace_purchased", "Lists your marketplace purchases."},
    {"marketplace_reviews", "Lists a marketplace listing's reviews."},
    {"marketplace_search", "Searches the marketplace."},
    {"marketplace_submit_review", "Reviews a marketplace skill (rating 1 to 5)."},
    {"marketplace_uninstall", "Uninstalls a marketplace skill (not available yet)."},
    {"merchant_intel_sync", "Exchanges learned merchant profiles with the community exchange of the cloud service."},
    {"vault_ensure_key", "Answers the vault-sync key, making one when there is none."},
    {"vault_generate_key", "Makes a new vault-sync key."},
    {"vault_get_key_display", "Answers the vault-sync key, or null when there is none."},
    {"vault_has_key", "Answers whether a vault-sync key exists."},
    {"vault_sync_auto_pull", "Fetches the bank credentials from the cloud and applies them, when a vault-sync key exists."},
    {"vault_sync_backfill", "Uploads the encrypted bank credentials when the cloud holds none."},
    {"vault_sync_delete", "Deletes the encrypted bank credentials from the cloud."},
    {"vault_sync_pull", "Fetches the bank credentials from the cloud with a vault-sync key and applies them."},
    {"vault_sync_push", "Encrypts the bank credentials with the vault-sync key and uploads them."},
    {"vault_sync_status", "Answers the state of vault sync."},

    // Phone
    {"mobile_access_get_status", "Answers whether phone access is on and the relay is running."},
    {"mobile_access_set_enabled", "Turns phone access through the cloud relay on or off."},
    {"mobile_relay_diagnostics", "Answers the phone relay's state and its last log lines."},
    {"pair_check_ready", "Answers whether a bank link exists to share with a phone."},
    {"pair_complete_exchange", "Pairs the phone that shows this 6-digit code."},

    // Schedules and user files
    {"check_user_files", "Answers whether USER.md and memory.md exist in the data folder."},
    {"export_file", "Writes a text to a file."},
    {"export_file_binary", "Writes base64-encoded bytes to a file."},
    {"get_log_dir", "Answers the log folder."},
    {"save_user_file", "Writes USER.md (file type user) or memory.md (file type memory) in the data folder."},
    {"schedule_create", "Schedules a question to be asked on a cron time (five fields, local time)."},
    {"schedule_delete", "Deletes a schedule."},
    {"schedule_list", "Lists the schedules."},
    {"schedule_update", "Changes a schedule (name, instruction, cron, enabled)."},
    {"connections_status", "Placeholder: answers an empty list of connections."},
    {"delete_learning", "Placeholder: answers deleted."},
    {"delete_memory", "Placeholder: answers deleted."},
    {"delete_playbook", "Placeholder: answers deleted."},
    {"get_budget_status", "Placeholder: answers zero cost budgets."},
    {"get_memory_dashboard", "Placeholder: answers zero counts."},
    {"get_task_history", "Placeholder: answers an empty task history."},
    {"list_learnings", "Placeholder: answers an empty list."},
    {"list_memories", "Placeholder: answers an empty list."},
    {"list_memory_suggestions", "Placeholder: answers an empty list."},
    {"list_playbooks", "Placeholder: answers an empty list."},
    {"mcp_add_http", "Not available in this build."},
    {"mcp_add_local", "Not available in this build."},
    {"mcp_approve_command", "Not available in this build."},
    {"mcp_connect_and_register", "Not available in this build."},
    {"mcp_disconnect_and_unregister", "Not available in this build."},
    {"mcp_get_tools_detailed", "Placeholder: answers an empty list of tools."},
    {"mcp_list", "Placeholder: answers an empty list of servers."},
    {"mcp_list_providers", "Placeholder: answers a fixed list."},
    {"mcp_list_registry", "Placeholder: answers an empty list."},
    {"mcp_save_api_key", "Not available in this build."},
    {"mcp_test_tool", "Not available in this build."},
    {"oauth_complete_from_poll", "Not available in this build."},
    {"oauth_start", "Not available in this build."},
    {"review_memory_suggestion", "Placeholder: answers ok."},
    {"set_cost_budgets", "Placeholder: answers ok."},
    {"snaptrade_clear_credentials", "Placeholder: answers cleared."},
    {"snaptrade_get_auto_trade", "Placeholder: answers off."},
    {"snaptrade_has_credentials", "Placeholder: answers not configured."},
    {"snaptrade_list_authorizations", "Placeholder: answers an empty list."},
    {"snaptrade_remove_authorization", "Not available in this build."},
    {"snaptrade_save_credentials", "Not available in this build."},
    {"snaptrade_set_auto_trade", "Placeholder: answers the setting without keeping it."},
    {"snaptrade_start_connect", "Not available in this build."},
    {"telemetry_fetch_analytics", "Placeholder: answers an empty list."},
    {"telemetry_track_app_ready", "Placeholder: answers ok."},
}};

// Walks the two arrays side by side and stops at the first row that differs in name or has no
// summary. Both have COMMAND_COUNT elements, so equal names at each position mean that no command
// is left out, added or moved. Duplicates need no test of their own here: the table asserts that
// its names are unique, and a matching list inherits that. It is constexpr and reads only
// constexpr data, which lets the assertion below run it during compilation. The answer is a bare
// yes or no, without the position that failed.
constexpr bool summaries_follow_the_table() {
  // One index serves both arrays, because the position is what joins them; a loop over the
  // elements of one array would not give the place to look in the other. The bound is the constant
  // that sizes both types, so i stays within each of them, from 0 to 184 with the present count of
  // 185. If the count changes, the arrays and this loop follow it together, and no number has to
  // be adjusted here.
  for (size_t i = 0; i < COMMAND_COUNT; ++i) {
    // Catches a moved, misspelt or forgotten row. If the row of vault_get were left out, the later
    // rows would move up by one, and at i = 5 "vault_list" would meet the table's "vault_get". If
    // the forgotten row were the last one, nothing would shift; the array would end in an element
    // with an empty name, which differs from the table's name at i = 184. Swapping two rows fails
    // at the earlier of the two positions.
    if (COMMAND_SUMMARIES[i].name != COMMANDS[i].name) return false;
    // Needed besides the name comparison because a row may have the right name and still say
    // nothing. Writing {"vault_get"} without a second text is valid C++: the missing member
    // becomes an empty view, just as if "" had been written, and the command would appear in the
    // reference with a blank description. Only the length is looked at, so a summary of a single
    // space would pass.
    if (COMMAND_SUMMARIES[i].summary.empty()) return false;
  }
  // Reached only after each position has passed both tests, so from here on a table index may be
  // used in COMMAND_SUMMARIES without comparing names again. With the assertion below in place,
  // code that includes this header can rely on that at run time and needs no fallback for a
  // command that lacks a row.
  return true;
}
// Runs the check in each source file that includes this header, at no cost at run time. It has to
// stand after the array and the function, since both must be defined before the compiler can
// evaluate the call. To add a command, raise COMMAND_COUNT, put the entry in the table and put its
// row at the same position above. To remove one, undo all three; a row left behind is then one
// initialiser too many for the array. The message names no command, so look for the first place
// where the two lists part.
static_assert(summaries_follow_the_table(),
              "each command of the table needs its line, in the table's order");

}  // namespace kiru::commands
