/*
 * Binds each command name to the function that carries it out, on the registry it is handed. The
 * names are template arguments, so they are fixed at compile time, while the handlers go in as
 * function pointers. A handler may return a JSON value or a ready-made reply; the account list
 * uses the second to pass on text that is already JSON.
 */
#include "ledger/commands.h"
#include "commands/registry.h"
#include "ledger/annotations.h"
#include "ledger/bulk_edit.h"
#include "ledger/csv_import.h"
#include "ledger/edit_ledger.h"
#include "ledger/splits.h"
#include "ledger/tags.h"

namespace kiru::ledger {
namespace {

// Wraps the text form of the account list, so that no JSON tree is built for it here. Both the
// text and the error are moved out of the local result, which ends with this call.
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
  // Bound to the wrapper above and not to manual_accounts_list, which returns the same members as
  // a JSON tree.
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
  // From here on each command and its function have different names, so a search for one must go
  // through these lines to find the other.
  r.set<"transaction_bulk_edit", &bulk_edit_transactions>();
  r.set<"transaction_category_override", &override_transaction_category>();
  r.set<"transaction_edit_state_get", &transaction_edit_state>();
  r.set<"transaction_exclude_toggle", &toggle_transaction_exclusion>();
  r.set<"transaction_note_set", &set_transaction_note>();
  r.set<"transaction_query_advanced", &query_transactions>();
  r.set<"transaction_split_clear", &clear_transaction_splits>();
  r.set<"transaction_split_set", &set_transaction_splits>();
  r.set<"transaction_tags_add", &add_transaction_tags>();
  r.set<"transaction_tags_remove", &remove_transaction_tags>();
  r.set<"transactions_import_commit", &commit_import_job>();
  r.set<"transactions_import_map", &map_import_job>();
  r.set<"transactions_import_preview", &preview_import>();
  r.set<"transactions_import_validate", &validate_import_job>();
}

}  // namespace kiru::ledger
