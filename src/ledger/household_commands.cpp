/*
 * Turns household workspace and member commands into store calls and answers with JSON. The two
 * lists go through read_or_empty, so a database that cannot be read gives an empty list with "ok"
 * true and a warning in the log. The writes instead pass a failed store status back as an error.
 * Create and invite check their input and make the new ids before the store is touched; rename,
 * delete, update and remove leave the verdict to the store. No state is kept here between calls.
 */
#include <optional>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "common/uuid.h"
#include "ledger/commands.h"
#include "store/household.h"
#include "store/store_error.h"

// Undefined at the end: the folder's files may share one compilation unit.
#define LOG_TARGET "kiru::ledger::household_commands"

namespace kiru::ledger {
namespace {

json::Value done() { return json::Value{{"ok", true}}; }

// Keeps the store's own error text on failure; a success carries no detail beyond "ok".
Result<json::Value> done_or(const Status& status) {
  if (!status) return fail(status.error());
  return done();
}

// The store's readers throw on a database they cannot read; the lists then
// answer empty rather than fail the page.
template <typename Read>
std::vector<json::Value> read_or_empty(std::string_view what, Read&& read) {
  try {
    return read();
  } catch (const store::StoreError& e) {
    // Only StoreError is turned into an empty list; an exception of another type passes through to
    // the caller.
    log::warn(LOG_TARGET, "[Household] Could not read the {}: {}", what, e.what());
    return {};
  }
}

// Gives nullopt both for a missing key and for a value that is not a string, so {"role": 5} reads
// like {}. An empty string is still a value and is passed on. The view points into `patch`, which
// must outlive its use.
std::optional<std::string_view> household_patch_text(const json::Value& patch,
                                                     std::string_view key) {
  const json::Value* value = json::find(patch, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get_ref<const std::string&>();
}

}  // namespace

Result<json::Value> household_workspace_list() {
  return json::Value{
      {"ok", true},
      {"workspaces", read_or_empty("workspaces", [] { return store::list_household_workspaces(); })}};
}

Result<json::Value> household_workspace_create(const std::string& name,
                                               const std::string& owner_user_id) {
  // The view points into `name`, so nothing is copied; the trimmed text is what gets stored, and "
  // Home " becomes "Home".
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail("Workspace name is required");
  std::string workspace_id = uuid::v4();
  Status created =
      store::create_household_workspace(workspace_id, trimmed, owner_user_id, uuid::v4());
  if (!created) return fail(created.error());
  return json::Value{{"ok", true}, {"workspace_id", std::move(workspace_id)}};
}

Result<json::Value> household_workspace_update(const std::string& workspace_id,
                                               const std::string& name) {
  return done_or(store::update_workspace_name(workspace_id, name));
}

Result<json::Value> household_workspace_delete(const std::string& workspace_id) {
  return done_or(store::delete_household_workspace(workspace_id));
}

Result<json::Value> household_member_list(const std::string& workspace_id) {
  return json::Value{{"ok", true},
                     {"members", read_or_empty("members", [&] {
                        return store::list_household_members(workspace_id);
                      })}};
}

Result<json::Value> household_member_invite(const std::string& workspace_id,
                                            const std::string& user_id,
                                            const std::string& display_name,
                                            const std::string& role) {
  if (text::trim(workspace_id).empty()) return fail("workspace_id is required");
  if (text::trim(user_id).empty()) return fail("user_id is required");
  // An empty role means "member". Other values must match exactly: "viewer" passes, "Viewer" is
  // refused before the store is called.
  std::string_view effective_role = role.empty() ? std::string_view("member") : role;
  if (effective_role != "admin" && effective_role != "member" && effective_role != "viewer") {
    return failf("Invalid role '{}': must be admin, member, or viewer", text::quoted_excerpt(role));
  }
  // A candidate id only: it is the answer unless the lookup after the write finds an id for this
  // workspace and user.
  std::string member_id = uuid::v4();
  Status written =
      store::upsert_household_member(member_id, workspace_id, user_id, display_name, effective_role);
  if (!written) return fail(written.error());
  // A pair invited before keeps its row and id; answer that id, the one the
  // update and remove commands take.
  if (auto kept = store::find_household_member_id(workspace_id, user_id)) member_id = *kept;
  return json::Value{{"ok", true}, {"member_id", std::move(member_id)}};
}

// Each field is read on its own: {"role": "viewer"} reaches the store as nullopt, "viewer",
// nullopt.
Result<json::Value> household_member_update(const std::string& member_id,
                                            const json::Value& patch_json) {
  return done_or(store::update_household_member(member_id,
                                                household_patch_text(patch_json, "display_name"),
                                                household_patch_text(patch_json, "role"),
                                                household_patch_text(patch_json, "status")));
}

Result<json::Value> household_member_remove(const std::string& member_id) {
  return done_or(store::remove_household_member(member_id));
}

}  // namespace kiru::ledger

#undef LOG_TARGET
