// Household workspaces and their members, the store's side of household
// sharing. Identifiers come from the caller; there is no foreign key between
// the two tables, but deleting a workspace deletes its members with it.
// Thread-safe: each call is one locked operation.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace kiru::store {

// Error (an existing id among others): "Failed to create workspace: {}".
Status insert_household_workspace(std::string_view workspace_id, std::string_view name,
                                  std::string_view owner_user_id);

// The workspace and its owner's member row (display name "Owner", role "admin",
// status "active", accepted_at set) in one transaction: after any failure
// nothing of either is stored. Errors: insert_household_workspace's,
// upsert_household_member's, update_household_member's status texts, "Failed to
// begin transaction: {}", "Failed to commit workspace creation: {}".
Status create_household_workspace(std::string_view workspace_id, std::string_view name,
                                  std::string_view owner_user_id,
                                  std::string_view owner_member_id);

// An unknown id is no error. Error: "Failed to update workspace: {}".
Status update_workspace_name(std::string_view workspace_id, std::string_view name);

// Deletes the workspace's members and then the workspace in one transaction.
// Errors, all rolled back: "Failed to begin transaction: {}", "Failed to delete
// members: {}", "Failed to delete workspace: {}", "Failed to commit workspace
// deletion: {}".
Status delete_household_workspace(std::string_view workspace_id);

// HouseholdWorkspace objects, newest created_at first. Readers skip unreadable
// rows; a damaged database file throws StoreError.
std::vector<json::Value> list_household_workspaces();

// Invites the user as "pending"; a user already in the workspace keeps its id,
// status, invited_at and accepted_at and gets only the new display name and
// role. Error (among others an id held by another member): "Failed to invite
// member: {}".
Status upsert_household_member(std::string_view id, std::string_view workspace_id,
                               std::string_view user_id, std::string_view display_name,
                               std::string_view role);

// Sets each given field with its own statement, in this order, and stamps
// accepted_at when status is exactly "active". Stops at the first failure; the
// earlier changes stay. Errors: "Failed to update member: {}" (display name),
// "Failed to update member role: {}", "Failed to update member status: {}",
// "Failed to update accepted_at: {}".
Status update_household_member(std::string_view id, std::optional<std::string_view> display_name,
                               std::optional<std::string_view> role,
                               std::optional<std::string_view> status);

// Error: "Failed to remove member: {}".
Status remove_household_member(std::string_view id);

// HouseholdMember objects of one workspace / of all, grouped by workspace id;
// earliest invited_at first.
std::vector<json::Value> list_household_members(std::string_view workspace_id);
std::unordered_map<std::string, std::vector<json::Value>> get_household_members_by_workspace();

// The member id of the user in the workspace, or nothing (also on any failure).
std::optional<std::string> find_household_member_id(std::string_view workspace_id,
                                                    std::string_view user_id);

}  // namespace kiru::store
