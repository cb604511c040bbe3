/*
 * Stores household workspaces and their members in two tables and reads them back as JSON objects.
 * The helpers ending in _in work on a connection that is already locked, so a public function can
 * lock once and run several of them, as workspace creation does inside one transaction. Writers
 * return a Status whose text names the step that failed. The list readers throw when their query
 * cannot be prepared, whereas the member id lookup turns a failure into an empty result.
 */
#include "store/household.h"

#include "store/connection.h"
#include "store/rows.h"
#include "store/sql_helpers.h"

namespace kiru::store {
namespace {

// A plain INSERT with no conflict clause, so an id already taken is an error and the stored
// workspace is not overwritten. The caller must hold the store lock.
Status insert_workspace_in(Db& db, std::string_view workspace_id, std::string_view name,
                           std::string_view owner_user_id) {
  return with_context(exec_bound(db,
                                 "INSERT INTO household_workspaces (workspace_id, name, "
                                 "owner_user_id) VALUES (?1, ?2, ?3)",
                                 workspace_id, name, owner_user_id),
                      "Failed to create workspace");
}

// The conflict clause covers the pair of workspace and user, not the id. Inviting user u to
// workspace w as m1 and later as m2 leaves one row with id m1 and the newer name and role, so m2
// is never stored; find_household_member_id gives the id in use.
Status upsert_member_in(Db& db, std::string_view id, std::string_view workspace_id,
                        std::string_view user_id, std::string_view display_name,
                        std::string_view role) {
  return with_context(
      exec_bound(db,
                 "INSERT INTO household_members (id, workspace_id, user_id, display_name, role, "
                 "status) VALUES (?1, ?2, ?3, ?4, ?5, 'pending') "
                 "ON CONFLICT(workspace_id, user_id) DO UPDATE SET "
                 "display_name = excluded.display_name, role = excluded.role",
                 id, workspace_id, user_id, display_name, role),
      "Failed to invite member");
}

// An absent field leaves its column alone, while an empty text is written as given. No transaction
// is opened here, so the caller decides what a failure halfway means: update_household_member
// keeps the fields already set, and create_household_workspace rolls them back.
Status update_member_in(Db& db, std::string_view id, std::optional<std::string_view> display_name,
                        std::optional<std::string_view> role,
                        std::optional<std::string_view> status) {
  if (display_name) {
    Status s = exec_bound(db, "UPDATE household_members SET display_name = ?1 WHERE id = ?2",
                          *display_name, id);
    if (!s) return with_context(s, "Failed to update member");
  }
  if (role) {
    Status s = exec_bound(db, "UPDATE household_members SET role = ?1 WHERE id = ?2", *role, id);
    if (!s) return with_context(s, "Failed to update member role");
  }
  if (status) {
    Status s =
        exec_bound(db, "UPDATE household_members SET status = ?1 WHERE id = ?2", *status, id);
    if (!s) return with_context(s, "Failed to update member status");
    // The time is stamped on each call that passes "active", even for a member who is active
    // already. Other statuses leave an earlier accepted_at in place.
    if (*status == "active") {
      s = exec_bound(db, "UPDATE household_members SET accepted_at = datetime('now') WHERE id = ?1",
                     id);
      if (!s) return with_context(s, "Failed to update accepted_at");
    }
  }
  return ok();
}

}  // namespace

Status insert_household_workspace(std::string_view workspace_id, std::string_view name,
                                  std::string_view owner_user_id) {
  auto guard = lock_cache_db();
  return insert_workspace_in(guard.db(), workspace_id, name, owner_user_id);
}

Status create_household_workspace(std::string_view workspace_id, std::string_view name,
                                  std::string_view owner_user_id,
                                  std::string_view owner_member_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  // The steps use the helpers on this connection because the public functions would each ask for
  // the store lock again while the guard here holds it. A failed Status returned from the lambda
  // makes in_transaction roll back.
  return in_transaction(db, "Failed to commit workspace creation", [&]() -> Status {
    if (Status s = insert_workspace_in(db, workspace_id, name, owner_user_id); !s) return s;
    if (Status s = upsert_member_in(db, owner_member_id, workspace_id, owner_user_id, "Owner",
                                    "admin");
        !s) {
      return s;
    }
    // The upsert inserts a new member as 'pending', so the owner's row needs this further step to
    // become active and get its accepted_at. It finds the row by id and therefore has to come
    // after the upsert.
    return update_member_in(db, owner_member_id, std::nullopt, std::nullopt, "active");
  });
}

Status update_workspace_name(std::string_view workspace_id, std::string_view name) {
  auto guard = lock_cache_db();
  return with_context(
      exec_bound(guard.db(), "UPDATE household_workspaces SET name = ?1 WHERE workspace_id = ?2",
                 name, workspace_id),
      "Failed to update workspace");
}

Status delete_household_workspace(std::string_view workspace_id) {
  auto guard = lock_cache_db();
  Db& db = guard.db();
  return in_transaction(db, "Failed to commit workspace deletion", [&]() -> Status {
    // No foreign key removes the members, so this statement must. Rows left behind would still be
    // returned by get_household_members_by_workspace, which does not look at the workspace table.
    Status status =
        exec_bound(db, "DELETE FROM household_members WHERE workspace_id = ?1", workspace_id);
    if (!status) return with_context(status, "Failed to delete members");
    return with_context(
        exec_bound(db, "DELETE FROM household_workspaces WHERE workspace_id = ?1", workspace_id),
        "Failed to delete workspace");
  });
}

std::vector<json::Value> list_household_workspaces() {
  const std::string sql = fmt::format(
      "SELECT {} FROM household_workspaces ORDER BY created_at DESC", HOUSEHOLD_WORKSPACE_COLUMNS);
  auto guard = lock_cache_db();
  // A failed prepare throws here, so a table that cannot be queried is not mistaken for one
  // without workspaces.
  auto stmt = must(guard.db().prepare(sql));
  return collect_rows(stmt, read_household_workspace_row);
}

Status upsert_household_member(std::string_view id, std::string_view workspace_id,
                               std::string_view user_id, std::string_view display_name,
                               std::string_view role) {
  auto guard = lock_cache_db();
  return upsert_member_in(guard.db(), id, workspace_id, user_id, display_name, role);
}

Status update_household_member(std::string_view id, std::optional<std::string_view> display_name,
                               std::optional<std::string_view> role,
                               std::optional<std::string_view> status) {
  auto guard = lock_cache_db();
  return update_member_in(guard.db(), id, display_name, role, status);
}

// Deletes the row instead of changing its status, so its invitation and acceptance times are lost
// and a later invitation of the same user starts again as 'pending'.
Status remove_household_member(std::string_view id) {
  auto guard = lock_cache_db();
  return with_context(exec_bound(guard.db(), "DELETE FROM household_members WHERE id = ?1", id),
                      "Failed to remove member");
}

std::vector<json::Value> list_household_members(std::string_view workspace_id) {
  const std::string sql = fmt::format(
      "SELECT {} FROM household_members WHERE workspace_id = ?1 ORDER BY invited_at",
      HOUSEHOLD_MEMBER_COLUMNS);
  auto guard = lock_cache_db();
  return collect_rows_with_key(guard.db(), sql, workspace_id, read_household_member_row);
}

// Reads the members of all workspaces in one query. A workspace without members gets no entry in
// the map, so a missing key means an empty list.
std::unordered_map<std::string, std::vector<json::Value>> get_household_members_by_workspace() {
  const std::string sql =
      fmt::format("SELECT {} FROM household_members ORDER BY invited_at", HOUSEHOLD_MEMBER_COLUMNS);
  auto guard = lock_cache_db();
  auto stmt = must(guard.db().prepare(sql));
  std::unordered_map<std::string, std::vector<json::Value>> by_workspace;
  for_each_row(stmt, read_household_member_row, [&by_workspace](json::Value&& member) {
    // Rows arrive by invited_at across all workspaces, and appending keeps that order in each
    // group: m1 of w1, m2 of w2, m3 of w1 become w1 with m1, m3 and w2 with m2. The key is taken
    // from the finished object, so the row reader must keep supplying workspace_id.
    by_workspace[json::get_string(member, "workspace_id")].push_back(std::move(member));
  });
  return by_workspace;
}

std::optional<std::string> find_household_member_id(std::string_view workspace_id,
                                                    std::string_view user_id) {
  auto guard = lock_cache_db();
  auto stmt =
      guard.db().prepare("SELECT id FROM household_members WHERE workspace_id = ?1 AND user_id = ?2");
  if (!stmt || !stmt->bind_all(workspace_id, user_id)) return std::nullopt;
  // One step is enough: the upsert's conflict clause needs a unique index on workspace and user,
  // so at most one row matches.
  auto stepped = stmt->step();
  if (!stepped || !*stepped) return std::nullopt;
  auto id = stmt->row().text(0);
  if (!id) return std::nullopt;
  return std::move(*id);
}

}  // namespace kiru::store
