#include "ledger/commands.h"
#include "commands/registry.h"

namespace kiru::ledger {
namespace {

Result<commands::Reply> manual_accounts_list_reply() {
  Result<std::string> text = manual_accounts_list_text();
  if (!text) return fail(std::move(text.error()));
  return commands::Reply::from_json_text(std::move(*text));
}

}  // namespace

void register_ledger_commands(commands::Registry& r) {
  r.set<"household_member_invite", &household_member_invite>();
  r.set<"household_member_list", &household_member_list>();
  r.set<"household_member_remove", &household_member_remove>();
  r.set<"household_member_update", &household_member_update>();
  r.set<"household_sync_pull", &household_sync_pull>();
  r.set<"household_sync_push", &household_sync_push>();
  r.set<"household_workspace_create", &household_workspace_create>();
  r.set<"household_workspace_delete", &household_workspace_delete>();
  r.set<"household_workspace_list", &household_workspace_list>();
  r.set<"household_workspace_update", &household_workspace_update>();
  r.set<"manual_accounts_delete", &manual_accounts_delete>();
  r.set<"manual_accounts_history_add", &manual_accounts_history_add>();
  r.set<"manual_accounts_list", &manual_accounts_list_reply>();
  r.set<"manual_accounts_upsert", &manual_accounts_upsert>();
  r.set<"manual_income_clear_all", &manual_income_clear_all>();
  r.set<"manual_income_delete", &manual_income_delete>();
  r.set<"manual_income_list", &manual_income_list>();
  r.set<"manual_income_upsert", &manual_income_upsert>();
  r.set<"transactions_export_csv", &transactions_export_csv>();
  r.set<"tags_create", &tags_create>();
  r.set<"tags_delete", &tags_delete>();
  r.set<"tags_list", &tags_list>();
  r.set<"tags_update", &tags_update>();
  r.set<"transaction_bulk_edit", &transaction_bulk_edit>();
  r.set<"transaction_category_override", &transaction_category_override>();
  r.set<"transaction_edit_state_get", &transaction_edit_state_get>();
  r.set<"transaction_exclude_toggle", &transaction_exclude_toggle>();
  r.set<"transaction_note_set", &transaction_note_set>();
  r.set<"transaction_query_advanced", &transaction_query_advanced>();
  r.set<"transaction_split_clear", &transaction_split_clear>();
  r.set<"transaction_split_set", &transaction_split_set>();
  r.set<"transaction_tags_add", &transaction_tags_add>();
  r.set<"transaction_tags_remove", &transaction_tags_remove>();
  r.set<"transactions_import_commit", &transactions_import_commit>();
  r.set<"transactions_import_map", &transactions_import_map>();
  r.set<"transactions_import_preview", &transactions_import_preview>();
  r.set<"transactions_import_validate", &transactions_import_validate>();
}

}  // namespace kiru::ledger
