// Household workspaces and members through `kiru invoke`, and the sync document
// through the C++ API, on a store in a temporary HOME.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "common/uuid.h"
#include "ledger/household_sync.h"
#include "ledger_fixture.h"
#include "store/household.h"

namespace kiru::ledger::testing {
namespace {

using json::Value;

// Helpers go through `kiru invoke` and read every answer back from the store, so a test sees what
// was saved and not only what the command replied.
class HouseholdInvoke : public LedgerTest {
 protected:
  // A skip inside SetUp returns at once and GoogleTest then leaves out the test body, so a tree
  // without the binary reports skips instead of failures.
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    LedgerTest::SetUp();
  }
  // EXPECT and not ASSERT, because ASSERT macros return void and this helper returns a string. A
  // reply without workspace_id yields "", which callers catch when they check or use the id.
  std::string create(const std::string& name, const std::string& owner = "owner-1") {
    Value r = resolved("household_workspace_create", {{"name", name}, {"owner_user_id", owner}});
    EXPECT_EQ(r["ok"], true);
    return r.value("workspace_id", "");
  }
  Value workspaces() { return resolved("household_workspace_list")["workspaces"]; }
  Value members(const std::string& workspace_id) {
    return resolved("household_member_list", {{"workspace_id", workspace_id}})["members"];
  }
  // Does not check `ok`: a reply without member_id gives "". Callers either compare the returned
  // ids or look at the member list afterwards.
  std::string invite(const std::string& ws, const std::string& user, const std::string& name,
                     const std::string& role) {
    return resolved("household_member_invite",
                    {{"workspace_id", ws}, {"user_id", user}, {"display_name", name}, {"role", role}})
        .value("member_id", "");
  }
};

// The stored name is trimmed (" Home " becomes "Home"), and the same call adds one member row for
// the owner, already active and with accepted_at set, so the owner needs no separate invitation.
TEST_F(HouseholdInvoke, CreationTrimsTheNameAndMakesTheOwnerAnActiveAdmin) {
  const std::string id = create(" Home ", "u-own");
  EXPECT_TRUE(uuid::is_uuid(id));
  Value listed = workspaces();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Home");
  EXPECT_EQ(listed[0]["owner_user_id"], "u-own");

  Value owner = members(id);
  ASSERT_EQ(owner.size(), 1u);
  EXPECT_EQ(owner[0]["display_name"], "Owner");
  EXPECT_EQ(owner[0]["role"], "admin");
  EXPECT_EQ(owner[0]["status"], "active");
  EXPECT_EQ(owner[0]["user_id"], "u-own");
  EXPECT_TRUE(owner[0]["accepted_at"].is_string());

  // An empty owner id is accepted. The owner row is still made, with "" and not null as its
  // user_id.
  const std::string unowned = create("Flat", "");
  EXPECT_EQ(members(unowned)[0]["user_id"], "");

  // The last blank is a no-break space, two bytes in UTF-8. Trimming only ASCII spaces and tabs
  // would let it through as a name.
  for (const char* blank : {"", "   ", "\t \t", "\u00a0"}) {
    EXPECT_EQ(rejected("household_workspace_create", {{"name", blank}, {"owner_user_id", "u"}}),
              "Workspace name is required");
  }
  // Two is Home plus Flat; the four refused names stored nothing.
  EXPECT_EQ(workspaces().size(), 2u);
}

// Creation used to take three separate store steps, so a failing owner row left
// the workspace behind.
TEST_F(HouseholdInvoke, ACreationWhoseOwnerRowFailsLeavesNothing) {
  // An ordinary trigger is kept in the database file, so it also fires for the invoked program.
  // RAISE(ABORT) undoes just the failing statement and leaves an open transaction as it was, so
  // the workspace row disappears only if creation itself rolls back.
  exec("CREATE TRIGGER refuse BEFORE INSERT ON household_members "
       "BEGIN SELECT RAISE(ABORT, 'no members today'); END");
  EXPECT_EQ(rejected("household_workspace_create", {{"name", "Home"}, {"owner_user_id", "u"}}),
            "Failed to invite member: no members today");
  EXPECT_EQ(first("SELECT count(*) FROM household_workspaces"), "0");

  // The second trigger lets the owner row in and fails the later change of its status to active.
  // The first one has to go beforehand: it would stop the insert, and the name `refuse` would
  // clash.
  exec("DROP TRIGGER refuse; CREATE TRIGGER refuse BEFORE UPDATE OF status ON household_members "
       "BEGIN SELECT RAISE(ABORT, 'stuck'); END");
  EXPECT_EQ(rejected("household_workspace_create", {{"name", "Home"}, {"owner_user_id", "u"}}),
            "Failed to update member status: stuck");
  // Both tables are counted this time, since by the point of failure the workspace and the owner
  // row had both been inserted.
  EXPECT_EQ(first("SELECT count(*) FROM household_workspaces"), "0");
  EXPECT_EQ(first("SELECT count(*) FROM household_members"), "0");
}

// Unlike creation, a rename neither trims nor refuses blanks: "  " is stored as two spaces.
// Renaming an unknown id is also answered with ok, so ok does not prove that a row changed.
TEST_F(HouseholdInvoke, RenameStoresAsPassedAndDeleteTakesTheMembers) {
  const std::string id = create("Home");
  for (const char* name : {"", "  "}) {
    EXPECT_EQ(resolved("household_workspace_update", {{"workspace_id", id}, {"name", name}}),
              (Value{{"ok", true}}));
    EXPECT_EQ(workspaces()[0]["name"], name);
  }
  EXPECT_EQ(resolved("household_workspace_update", {{"workspace_id", "nope"}, {"name", "x"}}),
            (Value{{"ok", true}}));

  // With the owner's own row this makes two members, so the empty list after the delete shows that
  // invited members go as well as the owner.
  invite(id, "u2", "Sam", "viewer");
  EXPECT_EQ(members(id).size(), 2u);
  // The second round deletes an id that is already gone and expects the same answer, so repeating
  // a delete is harmless.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(resolved("household_workspace_delete", {{"workspace_id", id}}), (Value{{"ok", true}}));
  }
  EXPECT_TRUE(workspaces().empty());
  EXPECT_TRUE(members(id).empty());
}

// A pair is a workspace id with a user id. Inviting the same pair again updates its row and hands
// back the first member id.
TEST_F(HouseholdInvoke, InvitationChecksInOrderAndKeepsAPairsRow) {
  // The first two rows break more than one rule, which pins the order. With a blank workspace and
  // a blank user the workspace error wins; with a blank user and the role "boss" the user error
  // wins. Roles are matched exactly, so "Admin" and " admin" are refused and quoted as passed.
  struct Case {
    const char* workspace;
    const char* user;
    const char* role;
    const char* error;
  } refused[] = {
      {" ", " ", "member", "workspace_id is required"},
      {"w", "\t", "boss", "user_id is required"},
      {"w", "u", "Admin", "Invalid role 'Admin': must be admin, member, or viewer"},
      {"w", "u", " admin", "Invalid role ' admin': must be admin, member, or viewer"},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(rejected("household_member_invite", {{"workspace_id", c.workspace},
                                                   {"user_id", c.user},
                                                   {"display_name", "x"},
                                                   {"role", c.role}}),
              c.error);
  }
  EXPECT_EQ(first("SELECT count(*) FROM household_members"), "0");

  // No such workspace is needed; user ids are compared untrimmed.
  const std::string spaced = invite("ghost", " u1", "A", "");
  const std::string plain = invite("ghost", "u1", "B", "admin");
  EXPECT_NE(spaced, plain);
  Value listed = members("ghost");
  ASSERT_EQ(listed.size(), 2u);
  // The empty role passed for " u1" was stored as "member", although an unknown role is refused.
  EXPECT_EQ(listed[0]["role"], "member");

  // Gives the row a status and dates that a fresh invitation would not produce. If inviting again
  // reset any of them, the comparisons below would show it.
  exec("UPDATE household_members SET status = 'active', invited_at = '2020-01-01 00:00:00', "
       "accepted_at = '2020-01-02 00:00:00' WHERE user_id = 'u1'");
  // Only the display name and the role follow the new call; id, status and both dates keep their
  // earlier values.
  EXPECT_EQ(invite("ghost", "u1", "Bea", "viewer"), plain);
  listed = members("ghost");
  ASSERT_EQ(listed.size(), 2u);
  const Value& kept = listed[0];  // the older invited_at now sorts first
  EXPECT_EQ(kept["id"], plain);
  EXPECT_EQ(kept["display_name"], "Bea");
  EXPECT_EQ(kept["role"], "viewer");
  EXPECT_EQ(kept["status"], "active");
  EXPECT_EQ(kept["invited_at"], "2020-01-01 00:00:00");
  EXPECT_EQ(kept["accepted_at"], "2020-01-02 00:00:00");
}

TEST_F(HouseholdInvoke, UpdateTakesOnlyStringsAndStampsExactlyActive) {
  const std::string id = invite("w", "u", "Ann", "member");
  // Every patch is answered with ok, even one that has no effect, so the lambda returns the stored
  // row for comparison. "w" has a single member, which makes index 0 the right one.
  auto update = [&](const Value& patch) {
    EXPECT_EQ(resolved("household_member_update", {{"member_id", id}, {"patch_json", patch}}),
              (Value{{"ok", true}}));
    return members("w")[0];
  };
  const Value before = members("w")[0];
  EXPECT_EQ(update(Value::object()), before);
  EXPECT_EQ(update(R"({"role":"viewer"})"), before);  // a text, not an object
  // A number, a null and an unknown key are each passed over without an error. Comparing the whole
  // row also proves that no other field moved.
  EXPECT_EQ(update({{"role", 5}, {"status", nullptr}, {"other", "x"}}), before);

  // Strings are stored unchecked here: "chief" would be refused by an invitation, and an empty
  // name replaces "Ann". "Active" with a capital is not the value that sets accepted_at, so that
  // stays null.
  Value m = update({{"status", "Active"}, {"role", "chief"}, {"display_name", ""}});
  EXPECT_EQ(m["status"], "Active");
  EXPECT_EQ(m["role"], "chief");
  EXPECT_EQ(m["display_name"], "");
  EXPECT_TRUE(m["accepted_at"].is_null());

  // Plants an old date, so that the stamp written on "active" can be told from one that was left
  // alone.
  exec("UPDATE household_members SET accepted_at = '2020-01-01 00:00:00'");
  m = update({{"status", "active"}});
  EXPECT_EQ(m["status"], "active");
  EXPECT_NE(m["accepted_at"], "2020-01-01 00:00:00");
  EXPECT_TRUE(m["accepted_at"].is_string());

  EXPECT_EQ(resolved("household_member_update", {{"member_id", "nobody"}, {"patch_json", {{"role", "x"}}}}),
            (Value{{"ok", true}}));
}

// The owner's row has no special protection: the sole admin can be removed, and the workspace
// stays listed without members. Removing the same id again still answers ok.
TEST_F(HouseholdInvoke, RemovingTheOwnerLeavesAnEmptyWorkspace) {
  const std::string id = create("Home");
  const std::string owner = members(id)[0]["id"];
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(resolved("household_member_remove", {{"member_id", owner}}), (Value{{"ok", true}}));
  }
  EXPECT_TRUE(members(id).empty());
  EXPECT_EQ(workspaces().size(), 1u);
}

// ---- The sync document ----

class HouseholdSync : public LedgerTest {
 protected:
  // Returns void because ASSERT needs it; a failed ASSERT leaves this helper, not the calling
  // test. The insert takes no date, so created_at is set afterwards to give the newest-first
  // listing a known order. No owner member is added.
  static void workspace(const std::string& id, const std::string& name, const std::string& owner,
                        const std::string& created_at) {
    ASSERT_TRUE(store::insert_household_workspace(id, name, owner));
    exec("UPDATE household_workspaces SET created_at = '" + created_at + "' WHERE workspace_id = '" +
         id + "'");
  }
  // Only "active" is acted on. Any other status argument leaves the row with what the upsert gave
  // it. The display name is derived from the user, so "u3" becomes "N-u3".
  static void member(const std::string& id, const std::string& ws, const std::string& user,
                     const std::string& status, const std::string& invited_at) {
    ASSERT_TRUE(store::upsert_household_member(id, ws, user, "N-" + user, "viewer"));
    if (status == "active") {
      ASSERT_TRUE(store::update_household_member(id, std::nullopt, std::nullopt, "active"));
    }
    exec("UPDATE household_members SET invited_at = '" + invited_at + "' WHERE id = '" + id + "'");
  }
  // What a round trip must keep: ids, names, owners, roles and statuses.
  using Shape = std::set<std::tuple<std::string, std::string, std::string, std::string>>;
  // A set, so order does not matter, and dates are left out because a merge writes new ones.
  // Member a of w1 becomes ("m:w1", "a", "u1", "N-u1/viewer/active"); the "w" and "m:" prefixes
  // keep the two kinds apart.
  static Shape shape(const Value& payload) {
    Shape out;
    for (const Value& entry : payload["workspaces"]) {
      const Value& w = entry["workspace"];
      out.insert({"w", w["workspace_id"], w["name"], w["owner_user_id"]});
      for (const Value& m : entry["members"]) {
        out.insert({"m:" + m["workspace_id"].get<std::string>(), m["id"], m["user_id"],
                    m["display_name"].get<std::string>() + "/" + m["role"].get<std::string>() +
                        "/" + m["status"].get<std::string>()});
      }
    }
    return out;
  }
  static Value only_members(const std::string& ws) {
    return Value(store::list_household_members(ws));
  }
};

TEST_F(HouseholdSync, BuildSendsWorkspacesNewestFirstWithTheirMembers) {
  // An empty store still yields a full document, with an empty array and not a null or a missing
  // key.
  EXPECT_EQ(build_household_sync_payload(), (Value{{"version", 1}, {"workspaces", Value::array()}}));

  workspace("old", "Old", "u1", "2024-01-01 00:00:00");
  workspace("new", "New", "u2", "2024-06-01 00:00:00");
  // m2 goes in before m1 but has the later invited_at, so insertion order alone would give the
  // wrong result below. "stray" names a workspace that has no row and must not appear in the
  // document.
  member("m2", "old", "b", "pending", "2024-02-02 00:00:00");
  member("m1", "old", "a", "active", "2024-02-01 00:00:00");
  member("stray", "gone", "c", "pending", "2024-02-03 00:00:00");

  Value payload = build_household_sync_payload();
  ASSERT_EQ(payload["workspaces"].size(), 2u);
  EXPECT_EQ(payload["workspaces"][0]["workspace"]["workspace_id"], "new");
  EXPECT_EQ(payload["workspaces"][0]["members"], Value::array());
  const Value& old = payload["workspaces"][1];
  EXPECT_EQ(old["workspace"], Value(store::list_household_workspaces()[1]));
  ASSERT_EQ(old["members"].size(), 2u);
  EXPECT_EQ(old["members"][0]["id"], "m1");
  EXPECT_EQ(old["members"][1]["id"], "m2");
  EXPECT_TRUE(old["members"][1]["accepted_at"].is_null());
}

// A null, a text, an array, or a `workspaces` that is not a list counts as nothing to merge and
// not as a failure. The exact comparison also shows that `partial_errors` is absent when there are
// none.
TEST_F(HouseholdSync, DocumentsWithoutWorkspacesMergeNothing) {
  for (const Value& doc : {Value(), Value("text"), Value::array(), Value::object(),
                           Value{{"workspaces", Value::object()}}, Value{{"workspaces", nullptr}}}) {
    EXPECT_EQ(merge_household_pull(doc), (Value{{"ok", true}, {"merged_workspaces", 0}})) << doc;
  }
}

TEST_F(HouseholdSync, MergeCreatesRenamesAndReportsEachFailedStep) {
  // "known" takes the rename path. "other" exists to own the member id "taken", which an incoming
  // member then collides with.
  workspace("known", "Before", "local-owner", "2024-01-01 00:00:00");
  member("m-known", "known", "kim", "active", "2024-01-02 00:00:00");
  workspace("other", "Other", "o", "2024-01-01 00:00:00");
  member("taken", "other", "zed", "pending", "2024-01-02 00:00:00");

  // The first three entries lack a name, an id or the workspace object and are skipped without an
  // error. "known" is renamed, "fresh" is created, and the repeated "fresh" is again treated as
  // new, so its insert fails.
  Value doc = {{"version", 1},
               {"workspaces",
                {
                    {{"workspace", {{"workspace_id", "noname"}}}, {"members", {{{"user_id", "x"}}}}},
                    {{"workspace", {{"workspace_id", ""}, {"name", "N"}}}},
                    {{"members", Value::array()}},
                    {{"workspace", {{"workspace_id", "known"}, {"name", "After"}, {"owner_user_id", "thief"}}},
                     {"members",
                      {{{"id", "ignored"}, {"user_id", "kim"}},
                       {{"display_name", "nobody"}},
                       {{"user_id", "ann"}, {"status", "active"}, {"role", "admin"}},
                       {{"id", "m-bob"}, {"user_id", "bob"}, {"status", "invited"}},
                       {{"id", "m-cy"}, {"user_id", "cy"}, {"status", "pending"}},
                       {{"id", "taken"}, {"user_id", "dup"}}}}},
                    {{"workspace", {{"workspace_id", "fresh"}, {"name", "Fresh"}}},
                     {"members", "not a list"}},
                    {{"workspace", {{"workspace_id", "fresh"}, {"name", "Again"}}},
                     {"members", {{{"user_id", "never"}}}}},
                }}};
  Value result = merge_household_pull(doc);
  EXPECT_EQ(result["ok"], true);
  // Counts "known" and the first "fresh". A failed member does not take its workspace out of the
  // count, while a failed workspace is not counted.
  EXPECT_EQ(result["merged_workspaces"], 2);
  // Only failed store steps are reported; skipped entries and the member without a user_id leave
  // no trace here.
  ASSERT_EQ(result["partial_errors"].size(), 2u) << result;
  EXPECT_TRUE(result["partial_errors"][0].get<std::string>().starts_with("member invite taken: "));
  EXPECT_TRUE(result["partial_errors"][1].get<std::string>().starts_with("workspace fresh: Failed to create workspace: "));

  auto by_id = [](const std::string& id) {
    for (const Value& w : store::list_household_workspaces()) {
      if (w["workspace_id"] == id) return w;
    }
    return Value();
  };
  EXPECT_EQ(by_id("known")["name"], "After");
  // A merge changes the name of a workspace that exists locally but never its owner.
  EXPECT_EQ(by_id("known")["owner_user_id"], "local-owner");
  EXPECT_EQ(by_id("fresh")["name"], "Fresh");
  EXPECT_EQ(by_id("fresh")["owner_user_id"], "");
  EXPECT_TRUE(by_id("noname").is_null());
  EXPECT_TRUE(only_members("fresh").empty());

  std::map<std::string, Value> known;
  for (const Value& m : only_members("known")) known[m["user_id"]] = m;
  // kim, ann, bob and cy. The entry without a user_id and "dup", whose id was taken, are missing.
  ASSERT_EQ(known.size(), 4u);
  // Found locally: every field written, with the defaults.
  EXPECT_EQ(known["kim"]["id"], "m-known");
  // The incoming kim carries no status, so the default "invited" replaces "active". In the same
  // way "viewer" becomes "member" and "N-kim" becomes empty, while the local id wins over
  // "ignored".
  EXPECT_EQ(known["kim"]["status"], "invited");
  EXPECT_EQ(known["kim"]["role"], "member");
  EXPECT_EQ(known["kim"]["display_name"], "");
  EXPECT_TRUE(uuid::is_uuid(known["ann"]["id"].get<std::string>()));
  EXPECT_EQ(known["ann"]["status"], "active");
  EXPECT_TRUE(known["ann"]["accepted_at"].is_string());
  EXPECT_EQ(known["bob"]["id"], "m-bob");
  // For a member not found locally, "invited" ends up as "pending", the status of a new row; kim's
  // existing row took the word literally.
  EXPECT_EQ(known["bob"]["status"], "pending");
  EXPECT_EQ(known["cy"]["status"], "pending");
}

TEST_F(HouseholdSync, ARoundTripKeepsWorkspacesAndMembers) {
  workspace("w1", "Home", "u1", "2024-01-01 00:00:00");
  workspace("w2", "Cabin", "u2", "2024-02-01 00:00:00");
  member("a", "w1", "u1", "active", "2024-01-01 00:00:01");
  member("b", "w1", "u3", "pending", "2024-01-01 00:00:02");
  member("c", "w2", "u2", "active", "2024-02-01 00:00:01");
  const Value sent = build_household_sync_payload();

  // Emptying both tables sends every entry down the create path, so nothing can match merely
  // because it was still there.
  exec("DELETE FROM household_members; DELETE FROM household_workspaces;");
  Value merged = merge_household_pull(sent);
  EXPECT_EQ(merged, (Value{{"ok", true}, {"merged_workspaces", 2}}));
  // Equal shapes also prove that the merge adds no owner row of its own: an extra member would be
  // an extra tuple.
  EXPECT_EQ(shape(build_household_sync_payload()), shape(sent));
}

}  // namespace
}  // namespace kiru::ledger::testing
