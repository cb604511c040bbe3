// The page's ledger commands that are not a body's function themselves: the tag
// catalogue, household workspaces and members, the CSV export, manual accounts and
// income. Each is thin over its body or one store operation and returns the body's
// object or error text unchanged. Thread-safe.
#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace kiru::commands {
class Registry;
}
namespace kiru::cloud {
struct CloudState;
}

namespace kiru::ledger {

// The edit, tag-link, bulk-edit, query and CSV-import commands are their bodies'
// functions, named in register.cpp: edit_ledger.h, annotations.h, splits.h, tags.h,
// bulk_edit.h and csv_import.h.

// {"tag": {"color", "id", "name"}}. Error: "Failed to create tag: {}".
Result<json::Value> tags_create(const std::string& name, const std::string& color);
// Only non-empty texts under `name` and `color` of the patch count; the answer
// {"tag": {"color", "id", "name"}} carries "" for what did not. Errors are
// update_tag's, with the tag unchanged.
Result<json::Value> tags_update(const std::string& tag_id, const json::Value& patch_json);
// {"tags": [...]} by name in byte order; a catalogue the store cannot read
// gives an empty list and a warning.
Result<json::Value> tags_list();
// {"status": "deleted"}, also for an unknown id; the tag's links go with it.
Result<json::Value> tags_delete(const std::string& tag_id);

// Household workspaces and members. Texts are taken as passed except where
// trimmed for a check; store failures come back with the store's own text.
// {"ok": true, "workspaces": [...]}, newest first; an unreadable store gives [].
Result<json::Value> household_workspace_list();
// {"ok": true, "workspace_id"}; the owner joins at once as the active "admin"
// "Owner". Error: "Workspace name is required" or the store's text, with nothing
// stored.
Result<json::Value> household_workspace_create(const std::string& name,
                                               const std::string& owner_user_id);
Result<json::Value> household_workspace_update(const std::string& workspace_id,
                                               const std::string& name);
Result<json::Value> household_workspace_delete(const std::string& workspace_id);
// {"ok": true, "members": [...]}, earliest invited first; unreadable store: [].
Result<json::Value> household_member_list(const std::string& workspace_id);
// {"ok": true, "member_id"}: the id of the pair's row, also when it existed.
Result<json::Value> household_member_invite(const std::string& workspace_id,
                                            const std::string& user_id,
                                            const std::string& display_name,
                                            const std::string& role);
// Only JSON strings under display_name, role and status count.
Result<json::Value> household_member_update(const std::string& member_id,
                                            const json::Value& patch_json);
Result<json::Value> household_member_remove(const std::string& member_id);

// The household document through the cloud, signed in. Push: the service's
// reply (null when not JSON); error "Failed to build sync payload: {}" (nothing
// sent), "Not logged in — please sign in first.", the client's text or
// "Household sync push failed ({status}): {body}". Pull: the merge summary of
// merge_household_pull; errors as for the push.
Result<json::Value> household_sync_push(cloud::CloudState& state);
Result<json::Value> household_sync_pull(cloud::CloudState& state);

// The CSV export (csv_export.h): build_csv_export's answer unchanged.
Result<json::Value> transactions_export_csv(const json::Value& scope_json);

// Manual accounts and their dated value history, and income sources kept by
// hand. A missing or empty id gets a new v4 id; store errors come back with the
// store's own text, a list read that fails too.
// {"ok": true, "account_id"}. Errors: "Account name is required", "Account kind
// is required (e.g. asset_cash, liability_credit)", with nothing stored.
Result<json::Value> manual_accounts_upsert(const json::Value& account_json);
// {"ok": true, "account_id"}, also for an unknown id; the history goes too.
Result<json::Value> manual_accounts_delete(const std::string& account_id);
// {"ok": true, "id", "account_id", "value", "effective_date"}; the value becomes
// the account's current one. Error: "Invalid date format '{}' — expected
// YYYY-MM-DD" unless the date is a real YYYY-MM-DD day.
Result<json::Value> manual_accounts_history_add(const std::string& account_id, double value,
                                                const std::string& effective_date);
// {"ok": true, "accounts": [{"account", "history"}...]} by name, history newest
// first.
Result<json::Value> manual_accounts_list();
// The same answer as the JSON text dump() writes for it, written straight from
// the rows: the command's form, without a value per entry.
Result<std::string> manual_accounts_list_text();
// {"ok": true, "sources": [...]} by name in byte order.
Result<json::Value> manual_income_list();
// {"ok": true, "source_id"}; a value that is not an object stores all defaults.
Result<json::Value> manual_income_upsert(const json::Value& source_json);
Result<json::Value> manual_income_delete(const std::string& source_id);
// {"ok": true, "removed"}: how many rows went.
Result<json::Value> manual_income_clear_all();

// Registers the thirty-seven commands with the program's command registry.
void register_ledger_commands(commands::Registry& r);

}  // namespace kiru::ledger
