/*
 * Packs the local workspaces and members into one document and merges such a document back into
 * the store. Building joins two store reads by workspace id. Merging goes entry by entry: the
 * workspace is renamed or inserted first, and only if that worked are its members merged. Failed
 * steps are collected as texts and the loop goes on, so a result can be partly applied.
 */
#include "ledger/household_sync.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "common/uuid.h"
#include "store/household.h"

namespace kiru::ledger {
namespace {

// A member of a pulled entry, with the document's defaults.
struct PulledMember {
  std::string id;
  std::string user_id;
  std::string display_name;
  std::string role;
  std::string status;
};

// A member without a role counts as "member", one without a status as "invited".
PulledMember read_pulled_member(const json::Value& member) {
  return {json::get_string(member, "id"), json::get_string(member, "user_id"),
          json::get_string(member, "display_name"), json::get_string(member, "role", "member"),
          json::get_string(member, "status", "invited")};
}

// Matches by workspace and user, not by the document's member id: if u1 is already here as m2 and
// the document says m9, m2 is updated and m9 is not used. Without a match the member is invited
// under the document's id, or a fresh one when that is empty.
void merge_member(const std::string& workspace_id, const PulledMember& m,
                  std::vector<std::string>& errors) {
  if (auto local = store::find_household_member_id(workspace_id, m.user_id)) {
    Status updated = store::update_household_member(*local, m.display_name, m.role, m.status);
    if (!updated) errors.push_back(fmt::format("member update {}: {}", *local, updated.error()));
    return;
  }
  const std::string id = m.id.empty() ? uuid::v4() : m.id;
  Status invited = store::upsert_household_member(id, workspace_id, m.user_id, m.display_name, m.role);
  if (!invited) {
    errors.push_back(fmt::format("member invite {}: {}", id, invited.error()));
    return;
  }
  // The invite takes no status, so "active" needs a second step; name and role were just written
  // and are left out of it.
  if (m.status != "active") return;
  Status activated = store::update_household_member(id, std::nullopt, std::nullopt, "active");
  if (!activated) errors.push_back(fmt::format("member activate {}: {}", id, activated.error()));
}

}  // namespace

json::Value build_household_sync_payload() {
  const std::vector<json::Value> workspaces = store::list_household_workspaces();
  const auto members = store::get_household_members_by_workspace();
  json::Value entries = json::Value::array();
  for (const json::Value& workspace : workspaces) {
    auto group = members.find(json::get_string(workspace, "workspace_id"));
    json::Value list = json::Value::array();
    // A workspace without members still gets an entry, with an empty array.
    if (group != members.end()) {
      for (const json::Value& member : group->second) list.push_back(member);
    }
    entries.push_back(json::Value{{"workspace", workspace}, {"members", std::move(list)}});
  }
  return json::Value{{"version", 1}, {"workspaces", std::move(entries)}};
}

json::Value merge_household_pull(const json::Value& payload) {
  const json::Value* entries = json::find(payload, "workspaces");
  // A document without a workspace array is a merge of nothing, not an error.
  if (entries == nullptr || !entries->is_array()) {
    return json::Value{{"ok", true}, {"merged_workspaces", 0}};
  }
  // Taken once: a workspace created by this merge is not in it.
  std::unordered_set<std::string> local_ids;
  for (const json::Value& workspace : store::list_household_workspaces()) {
    if (auto id = json::opt_string(workspace, "workspace_id")) local_ids.insert(std::move(*id));
  }

  std::vector<std::string> errors;
  int merged = 0;
  for (const json::Value& entry : *entries) {
    // A missing or non-object workspace reads as empty and is skipped.
    const json::Value* found = json::find(entry, "workspace");
    // Static, because `workspace` is a reference that may be bound to it.
    static const json::Value NO_WORKSPACE;
    const json::Value& workspace = found != nullptr ? *found : NO_WORKSPACE;
    const std::string id = json::get_string(workspace, "workspace_id");
    const std::string name = json::get_string(workspace, "name");
    if (id.empty() || name.empty()) continue;

    // The document's owner is used only for an insert; a workspace already here just takes the
    // name.
    Status step = local_ids.contains(id)
                      ? store::update_workspace_name(id, name)
                      : store::insert_household_workspace(
                            id, name, json::get_string(workspace, "owner_user_id"));
    if (!step) {
      errors.push_back(fmt::format("workspace {}: {}", id, step.error()));
      // Skips the members too, since their workspace step did not succeed.
      continue;
    }
    const json::Value* members = json::find(entry, "members");
    if (members != nullptr && members->is_array()) {
      for (const json::Value& member : *members) {
        const PulledMember pulled = read_pulled_member(member);
        if (pulled.id.empty() && pulled.user_id.empty()) continue;
        merge_member(id, pulled, errors);
      }
    }
    // Counts workspaces, whatever happened to their members: with one entry lacking a name, one
    // failed rename and one good entry with a failed member, the count is 1 and there are two
    // error texts.
    ++merged;
  }

  json::Value result{{"ok", true}, {"merged_workspaces", merged}};
  if (!errors.empty()) result["partial_errors"] = errors;
  return result;
}

}  // namespace kiru::ledger
