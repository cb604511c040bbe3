// The household document through `kiru invoke` against the fake cloud: what the
// upload sends, how refusals read, and what a download merges into the store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_cloud.h"
#include "fakes/test_certs.h"
#include "ledger_fixture.h"
#include "store/household.h"

namespace kiru::ledger::testing {
namespace {

using fakes::FakeResponse;
using json::Value;

// Push and pull share this path and differ only in method, so scripted replies are set per method.
constexpr std::string_view SYNC_PATH = "/api/v1/household/sync";
constexpr const char* NOT_LOGGED_IN = "Not logged in \u2014 please sign in first.";

// Each test gets its own fixture and with it its own fake cloud, so request logs and uploaded
// documents do not carry over between tests.
class HouseholdSyncInvoke : public LedgerTest {
 protected:
  void SetUp() override {
    if (!fs::exists(KIRU_BINARY)) GTEST_SKIP() << "kiru is not built";
    LedgerTest::SetUp();
    // The token "tok" has to match the one sign_in() writes, and it is what the Authorization
    // checks expect.
    cloud_.add_account({"t@x", "pw", Value{{"id", "u9"}}, "tok", "r"});
  }
  // Sends both the auth and the API address of the invoked program to the fake, and names the test
  // CA file for its certificates.
  test::EnvChanges invoke_env() const override {
    auto env = LedgerTest::invoke_env();
    env["KIRU_CLOUD_AUTH_URL"] = cloud_.auth_url();
    env["KIRU_CLOUD_API_URL"] = cloud_.api_url();
    env["KIRU_CA_FILE"] = fakes::TestPki::shared().ca_file();
    return env;
  }
  // A plaintext session file, which the next start migrates.
  void sign_in() const {
    fs::create_directories(data_dir());
    categorize::testing::write_file(data_dir() / "auth.json", R"({"auth_token":"tok"})");
  }
  std::vector<fakes::RecordedRequest> sync_requests() const {
    return cloud_.requests_to(SYNC_PATH);
  }
  // Joins id and name as "w1=Home" and sorts by id, so one comparison catches a wrong name, a
  // missing row and an extra row.
  static std::vector<std::string> workspace_names() {
    return column("SELECT workspace_id || '=' || name FROM household_workspaces ORDER BY workspace_id");
  }

  fakes::FakeCloud cloud_;
};

// One push runs on an empty store and one with a workspace in it; the pull then has to bring back
// a workspace deleted in between.
TEST_F(HouseholdSyncInvoke, PushSendsTheDocumentAndPullMergesItBack) {
  sign_in();
  EXPECT_EQ(resolved("household_sync_push"), Value({{"ok", true}}));
  auto sent = sync_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  // Compared as text, so key order and the lack of spaces count too.
  EXPECT_EQ(sent[0].body, R"({"version":1,"workspaces":[]})");
  EXPECT_EQ(sent[0].header("Authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(sent[0].header("Content-Type").value_or(""), "application/json");

  ASSERT_TRUE(store::create_household_workspace("w1", "Home", "u9", "m1"));
  EXPECT_EQ(resolved("household_sync_push"), Value({{"ok", true}}));
  // If the body does not parse, the null fallback makes the size check below fail with a message,
  // and nothing is read from an absent value.
  Value uploaded = json::parse(sync_requests().back().body).value_or(Value());
  ASSERT_EQ(uploaded["workspaces"].size(), 1u) << uploaded;
  EXPECT_EQ(uploaded["workspaces"][0]["workspace"]["name"], "Home");
  EXPECT_EQ(uploaded["workspaces"][0]["members"][0]["id"], "m1");

  // The fake hands the uploaded document back; the merge restores what went.
  ASSERT_TRUE(store::delete_household_workspace("w1"));
  EXPECT_EQ(resolved("household_sync_pull"), Value({{"merged_workspaces", 1}, {"ok", true}}));
  EXPECT_EQ(workspace_names(), std::vector<std::string>{"w1=Home"});
  auto pulled = sync_requests().back();
  EXPECT_EQ(pulled.method, "GET");
  EXPECT_EQ(pulled.body, "");
  EXPECT_EQ(pulled.header("Authorization").value_or(""), "Bearer tok");
}

// The session check comes before any traffic: the log is checked for all paths, not just the sync
// one, and the local workspace is left as it was.
TEST_F(HouseholdSyncInvoke, SignedOutNothingIsSent) {
  ASSERT_TRUE(store::create_household_workspace("w1", "Home", "u9", "m1"));
  for (const char* command : {"household_sync_push", "household_sync_pull"}) {
    EXPECT_EQ(rejected(command, Value::object()), NOT_LOGGED_IN) << command;
  }
  EXPECT_TRUE(cloud_.requests().empty());
  EXPECT_EQ(workspace_names(), std::vector<std::string>{"w1=Home"});
}

TEST_F(HouseholdSyncInvoke, ARefusalCarriesTheStatusAndTheBody) {
  sign_in();
  // The error is built from the status code, its reason phrase and the body unchanged. 599 has no
  // standard phrase and gets a placeholder, JSON is not unpacked, and an empty body leaves the
  // text ending in a colon and a space.
  struct Case {
    const char* command;
    const char* method;
    FakeResponse reply;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"household_sync_push", "POST", FakeResponse::text(401, "nope"),
       "Household sync push failed (401 Unauthorized): nope"},
      {"household_sync_pull", "GET", FakeResponse::text(599, "later"),
       "Household sync pull failed (599 <unknown status code>): later"},
      {"household_sync_pull", "GET", FakeResponse::json(404, R"({"detail":"x"})"),
       R"(Household sync pull failed (404 Not Found): {"detail":"x"})"},
      {"household_sync_push", "POST", FakeResponse::text(500, ""),
       "Household sync push failed (500 Internal Server Error): "},
  };
  for (const Case& c : cases) {
    // Without this the count of one request below would include those of earlier cases.
    cloud_.clear_log();
    cloud_.script(c.method, std::string(SYNC_PATH), c.reply);
    EXPECT_EQ(rejected(c.command, Value::object()), c.error);
    EXPECT_EQ(cloud_.requests().size(), 1u) << "no retry, no refresh";
  }
  // A 401 leaves the session as it was.
  EXPECT_EQ(resolved("household_sync_pull"), Value({{"merged_workspaces", 0}, {"ok", true}}));
}

// A 200 whose body is not JSON is no error. Push passes the resulting null on as its answer; pull
// merges it like a document without workspaces.
TEST_F(HouseholdSyncInvoke, ASuccessThatIsNotJsonIsNull) {
  sign_in();
  cloud_.script("POST", std::string(SYNC_PATH), FakeResponse::text(200, "saved"));
  EXPECT_EQ(resolved("household_sync_push"), Value(nullptr));
  cloud_.script("GET", std::string(SYNC_PATH), FakeResponse::text(200, "<html></html>", "text/html"));
  EXPECT_EQ(resolved("household_sync_pull"), Value({{"merged_workspaces", 0}, {"ok", true}}));
}

TEST_F(HouseholdSyncInvoke, PullSkipsNamelessEntriesReportsFailedStepsAndKeepsLocalOnes) {
  sign_in();
  ASSERT_TRUE(store::create_household_workspace("local", "Mine", "u9", "m-local"));
  // The version 9 does not stop the merge. "dup" comes twice: the first is created, the second
  // fails as a duplicate and must not bring its member "never" along.
  Value doc = {{"version", 9},
               {"workspaces",
                {{{"workspace", {{"workspace_id", "noname"}}}},
                 {{"workspace", {{"workspace_id", "dup"}, {"name", "First"}}}, {"members", Value::array()}},
                 {{"workspace", {{"workspace_id", "dup"}, {"name", "Second"}}},
                  {"members", {{{"user_id", "never"}}}}}}}};
  cloud_.script("GET", std::string(SYNC_PATH), FakeResponse::json(200, json::dump(doc)));
  Value summary = resolved("household_sync_pull");
  EXPECT_EQ(summary["ok"], true);
  EXPECT_EQ(summary["merged_workspaces"], 1);
  ASSERT_EQ(summary["partial_errors"].size(), 1u) << summary;
  EXPECT_TRUE(summary["partial_errors"][0].get<std::string>().starts_with("workspace dup: ")) << summary;
  // "local" is missing from the pulled document and still stays, with its member: a pull adds and
  // renames but does not delete.
  EXPECT_EQ(workspace_names(), (std::vector<std::string>{"dup=First", "local=Mine"}));
  EXPECT_EQ(column("SELECT user_id FROM household_members WHERE workspace_id = 'dup'"),
            std::vector<std::string>{});
  EXPECT_EQ(column("SELECT id FROM household_members WHERE workspace_id = 'local'"),
            std::vector<std::string>{"m-local"});
}

// Signing in first gets the command past the login check, so the error has to come from reading
// the store.
TEST_F(HouseholdSyncInvoke, AStoreThatCannotBeReadSendsNothing) {
  sign_in();
  fs::create_directories(data_dir());
  // A file of 4096 "x" bytes lacks the SQLite header, so it cannot be read as a database.
  categorize::testing::write_file(data_dir() / "teller_cache.db", std::string(4096, 'x'));
  const std::string error = rejected("household_sync_push", Value::object());
  EXPECT_TRUE(error.starts_with("Failed to build sync payload: ")) << error;
  // An empty log shows that the payload is built before any request goes out, so a failed read
  // cannot upload an empty document over the cloud's copy.
  EXPECT_TRUE(cloud_.requests().empty());
}

}  // namespace
}  // namespace kiru::ledger::testing
