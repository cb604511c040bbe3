/*
 * Covers household workspaces and their members: inviting, updating, listing, finding and
 * deleting. Tests act through the store calls and use raw SQL for what those calls do not offer,
 * such as fixed time stamps and triggers that make a chosen statement fail. A member is matched by
 * workspace and user when invited, but by its own id when updated or removed. Changes aimed at an
 * unknown id succeed and do nothing.
 */
#include "store/household.h"

#include <gtest/gtest.h>

#include "store_fixture.h"

namespace kiru::store::testing {
namespace {

using HouseholdTest = StoreTest;

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> member_ids(const std::vector<json::Value>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(json::get_string(m, "id"));
  return out;
}

TEST_F(HouseholdTest, AReinviteChangesOnlyNameAndRole) {
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "member"));
  const auto pending = list_household_members("w1");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["status"], "pending");
  EXPECT_TRUE(pending[0]["accepted_at"].is_null());

  // Accepting first gives the row a status and an acceptance time that the second invitation could
  // wrongly reset.
  ASSERT_TRUE(update_household_member("m1", std::nullopt, std::nullopt, "active"));
  // Fixed past times make the full dump comparable and would expose a fresh stamp.
  exec("UPDATE household_members SET invited_at = '2000-01-01 00:00:00', "
       "accepted_at = '2000-01-02 00:00:00'");
  // Same workspace and user under a new id: the existing row is updated and stays m1, so the id m2
  // is dropped.
  ASSERT_TRUE(upsert_household_member("m2", "w1", "u1", "Annie", "viewer"));

  const auto members = list_household_members("w1");
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(json::dump(members[0]),
            R"({"accepted_at":"2000-01-02 00:00:00","display_name":"Annie","id":"m1",)"
            R"("invited_at":"2000-01-01 00:00:00","role":"viewer","status":"active","user_id":"u1",)"
            R"("workspace_id":"w1"})");
  EXPECT_EQ(find_household_member_id("w1", "u1"), "m1");
}

TEST_F(HouseholdTest, AnIdHeldByAnotherMemberIsRefused) {
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "member"));
  // Workspace and user are both new here, so this is no reinvite, and the clash on the id m1 is an
  // error instead of an update.
  auto status = upsert_household_member("m1", "w2", "u2", "Bob", "member");
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().starts_with("Failed to invite member: ")) << status.error();
  EXPECT_TRUE(list_household_members("w2").empty());
}

TEST_F(HouseholdTest, OnlyTheExactWordActiveStampsAcceptance) {
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "member"));
  ASSERT_TRUE(upsert_household_member("m2", "w1", "u2", "Bob", "member"));
  // The status is stored as given, but the capital letter keeps the acceptance time null.
  ASSERT_TRUE(update_household_member("m1", std::nullopt, std::nullopt, "Active"));
  ASSERT_TRUE(update_household_member("m2", "Bobby", "admin", "active"));
  // With no field given there is nothing to change, and the call still succeeds.
  ASSERT_TRUE(update_household_member("m2", std::nullopt, std::nullopt, std::nullopt));
  ASSERT_TRUE(update_household_member("ghost", "x", "y", "active"));

  EXPECT_EQ(query_text("SELECT status || '|' || COALESCE(accepted_at, 'null') FROM household_members "
                       "WHERE id = 'm1'"),
            "Active|null");
  EXPECT_EQ(query_text("SELECT display_name || '|' || role || '|' || status FROM household_members "
                       "WHERE id = 'm2'"),
            "Bobby|admin|active");
  // 19 characters is the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(query_text("SELECT accepted_at FROM household_members WHERE id = 'm2'").size(), 19u);

  // An old fixed time, so that a new stamp or a cleared one would show after the move to paused.
  exec("UPDATE household_members SET accepted_at = '2000-01-01 00:00:00' WHERE id = 'm2'");
  ASSERT_TRUE(update_household_member("m2", std::nullopt, std::nullopt, "paused"));
  EXPECT_EQ(query_text("SELECT accepted_at FROM household_members WHERE id = 'm2'"), "2000-01-01 00:00:00");
}

TEST_F(HouseholdTest, UpdateStopsAtTheFirstFailureAndKeepsWhatRanBefore) {
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "member"));
  // The trigger fires just for updates that set the role. The name has already been written by
  // then and the status has not, which gives "Annie|member|pending": the fields are separate
  // updates in that order, and a failure does not undo the earlier ones.
  exec("CREATE TRIGGER refuse BEFORE UPDATE OF role ON household_members "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto status = update_household_member("m1", "Annie", "admin", "active");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "Failed to update member role: refused");
  EXPECT_EQ(query_text("SELECT display_name || '|' || role || '|' || status FROM household_members"),
            "Annie|member|pending");
}

TEST_F(HouseholdTest, DeletingAWorkspaceTakesItsMembersOrNothing) {
  ASSERT_TRUE(insert_household_workspace("w1", "Home", "u1"));
  ASSERT_TRUE(insert_household_workspace("w2", "Cabin", "u1"));
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "admin"));
  ASSERT_TRUE(upsert_household_member("m2", "w2", "u1", "Ann", "admin"));

  // Refuses the deletion of w2 alone, so the same test can still delete w1 normally.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON household_workspaces WHEN old.workspace_id = 'w2' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto refused = delete_household_workspace("w2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to delete workspace: refused");
  // The member must survive the refused deletion, or it would belong to a workspace whose removal
  // was reported as failed.
  EXPECT_EQ(member_ids(list_household_members("w2")), (std::vector<std::string>{"m2"}));

  ASSERT_TRUE(delete_household_workspace("w1"));
  ASSERT_TRUE(delete_household_workspace("never"));
  EXPECT_TRUE(list_household_members("w1").empty());
  const auto workspaces = list_household_workspaces();
  ASSERT_EQ(workspaces.size(), 1u);
  EXPECT_EQ(workspaces[0]["workspace_id"], "w2");
}

TEST_F(HouseholdTest, WorkspacesAreCreatedOnceAndRenamed) {
  ASSERT_TRUE(insert_household_workspace("w1", "Home", "u1"));
  auto again = insert_household_workspace("w1", "Other", "u2");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("Failed to create workspace: ")) << again.error();
  ASSERT_TRUE(update_workspace_name("w1", "House"));
  ASSERT_TRUE(update_workspace_name("never", "x"));
  auto workspaces = list_household_workspaces();
  ASSERT_EQ(workspaces.size(), 1u);
  // The creation time comes from the clock, so it is taken out before the exact comparison.
  workspaces[0].erase("created_at");
  EXPECT_EQ(json::dump(workspaces[0]), R"({"name":"House","owner_user_id":"u1","workspace_id":"w1"})");
}

TEST_F(HouseholdTest, ListsAreOrderedByTheirTimeStamps) {
  ASSERT_TRUE(insert_household_workspace("old", "A", "u1"));
  ASSERT_TRUE(insert_household_workspace("new", "B", "u1"));
  // Rows inserted within the same second would carry equal stamps, so the order is fixed by hand.
  // Workspaces list the newest first.
  exec("UPDATE household_workspaces SET created_at = CASE workspace_id WHEN 'old' "
       "THEN '2020-01-01 00:00:00' ELSE '2024-01-01 00:00:00' END");
  EXPECT_EQ(json::get_string(list_household_workspaces()[0], "workspace_id"), "new");

  for (const char* id : {"m3", "m1", "m2"}) {
    // Comparing with a std::string compares the characters; two const char pointers would compare
    // addresses.
    ASSERT_TRUE(upsert_household_member(id, id == std::string("m2") ? "w2" : "w1", id, id, "member"));
  }
  // The digit of the id becomes the day, so m3 gets 2024-01-03. As m3 was inserted before m1, the
  // expected m1, m3 shows sorting by invitation time, oldest first.
  exec("UPDATE household_members SET invited_at = '2024-01-0' || substr(id, 2) || ' 00:00:00'");
  EXPECT_EQ(member_ids(list_household_members("w1")), (std::vector<std::string>{"m1", "m3"}));
  const auto grouped = get_household_members_by_workspace();
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(member_ids(grouped.at("w1")), (std::vector<std::string>{"m1", "m3"}));
  EXPECT_EQ(member_ids(grouped.at("w2")), (std::vector<std::string>{"m2"}));
}

TEST_F(HouseholdTest, FindAndRemoveMembers) {
  ASSERT_TRUE(upsert_household_member("m1", "w1", "u1", "Ann", "member"));
  EXPECT_EQ(find_household_member_id("w1", "u2"), std::nullopt);
  EXPECT_EQ(find_household_member_id("", "u1"), std::nullopt);
  ASSERT_TRUE(remove_household_member("m1"));
  ASSERT_TRUE(remove_household_member("m1"));
  EXPECT_EQ(find_household_member_id("w1", "u1"), std::nullopt);
  // A workspace without members has no entry in the map, not an empty list.
  EXPECT_TRUE(get_household_members_by_workspace().empty());
}

}  // namespace
}  // namespace kiru::store::testing
