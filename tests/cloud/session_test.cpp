// The session files, their restore at start-up and the session's interfaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloud_state.h"
#include "cloud/session_files.h"
#include "cloud_fixture.h"
#include "common/log.h"

namespace kiru::cloud::testing {
namespace {

// These tests write session files into a temporary home, protected or as plaintext, and check both
// the session built from them and the bytes left on disk. Saving turns a record into JSON text,
// protects it and stores it; restoring reverses this and falls back once to plaintext for the
// sign-in file, which a marker file then records. Log lines are captured too, because they tell
// apart paths that end in the same empty session.
class SessionFiles : public CloudHome {};

TEST_F(SessionFiles, RecordsArePrettyJsonInDeclaredOrder) {
  // Absent values are written as null rather than left out, so the record has the same three keys
  // in the same order each time.
  EXPECT_EQ(record_text(AuthState{"t", std::nullopt, std::nullopt}),
            "{\n  \"auth_token\": \"t\",\n  \"refresh_token\": null,\n  \"account_info\": null\n}");
  EXPECT_EQ(record_text(RelayConfig{true, "p"}),
            "{\n  \"enabled\": true,\n  \"passphrase\": \"p\"\n}");
  EXPECT_EQ(record_text(MobileConfig{false}), "{\n  \"enabled\": false\n}");
}

TEST_F(SessionFiles, WriterProtectsWith0600AndTokenAloneUnprotectsToTheRecord) {
  CloudSession s;
  s.auth_token = "t";
  persist_auth_state(s);
  std::string stored = read_bytes(file("auth.json"));
  // The record text holds the quoted token and several line breaks, so finding neither shows that
  // the stored bytes are not the plain record.
  EXPECT_EQ(stored.find("\"t\""), std::string::npos);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(unprotected("auth.json"),
            "{\n  \"auth_token\": \"t\",\n  \"refresh_token\": null,\n  \"account_info\": null\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file("auth.json").c_str(), &st), 0);
  // The mask drops the file type bits, leaving only the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionFiles, ProtectionFailureLogsAndKeepsTheOldFile) {
  CloudSession s;
  s.auth_token = "old";
  persist_auth_state(s);
  std::string before = read_bytes(file("auth.json"));
  break_protection();
  log::Capture capture;
  s.auth_token = "new";
  persist_auth_state(s);
  persist_relay_config(s);
  persist_mobile_config(true);
  // Protection is restored before the checks. The expected messages end in a colon because the
  // cause that follows is not compared.
  restore_protection();
  EXPECT_TRUE(capture.contains("[Cloud] DPAPI protect failed, auth NOT persisted to disk: "));
  EXPECT_TRUE(capture.contains("[Cloud] DPAPI protect failed for relay config, NOT persisted: "));
  EXPECT_TRUE(capture.contains("[Cloud] DPAPI protect failed for mobile config: "));
  // The token being saved is "new", so this shows that the failure messages do not print it.
  EXPECT_FALSE(capture.contains("new"));
  EXPECT_EQ(read_bytes(file("auth.json")), before);
  EXPECT_FALSE(exists("relay.json"));
  EXPECT_FALSE(exists("mobile.json"));
}

// Every text goes through all three readers, so one row shows which of them care about a key and
// which skip it as unknown.
struct ParseCase {
  const char* label;
  const char* text;
  bool auth_ok, relay_ok, mobile_ok;
};

TEST_F(SessionFiles, RecordReadersRefuseDuplicatesWrongTypesAndMissingEnabled) {
  // A reader checks types only for its own keys: a numeric token fails the sign-in record alone,
  // and a numeric passphrase the relay record alone. The sign-in record has no required key, so a
  // text without "enabled" is still valid for it. The duplicate row repeats one key of each
  // reader, and all three refuse it.
  const std::vector<ParseCase> cases = {
      {"all keys", R"({"auth_token":"a","refresh_token":null,"account_info":{"id":1},"enabled":true})", true, true, true},
      {"extra keys skipped", R"({"x":[1],"enabled":false,"passphrase":"p"})", true, true, true},
      {"key given twice", R"({"enabled":true,"enabled":true,"auth_token":"a","auth_token":"b"})", false, false, false},
      {"token of wrong type", R"({"auth_token":5,"enabled":true})", false, true, true},
      {"enabled of wrong type", R"({"enabled":"true"})", true, false, false},
      {"passphrase of wrong type", R"({"enabled":true,"passphrase":1})", true, false, true},
      {"no enabled", R"({"passphrase":"p"})", true, false, false},
      {"not an object", R"([1])", false, false, false},
      {"trailing text", R"({"enabled":true} x)", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_auth_state(c.text).has_value(), c.auth_ok) << c.label;
    EXPECT_EQ(parse_relay_config(c.text).has_value(), c.relay_ok) << c.label;
    EXPECT_EQ(parse_mobile_config(c.text).has_value(), c.mobile_ok) << c.label;
  }
  auto nulls = parse_auth_state(R"({"account_info":null})");
  ASSERT_TRUE(nulls);
  // A null in the file reads the same as a missing key, for the account as well.
  EXPECT_FALSE(nulls->auth_token || nulls->refresh_token || nulls->account_info);
}

TEST_F(SessionFiles, EmptyTokenCountsAsNone) {
  CloudSession s;
  s.auth_token = "";
  EXPECT_FALSE(cloud_is_authenticated(s));
  EXPECT_EQ(require_auth_token(s).error(), "Not logged in \u2014 please sign in first.");
  EXPECT_EQ(account_status_json(s), json::Value({{"authenticated", false}}));
  s.auth_token = "t";
  EXPECT_EQ(*require_auth_token(s), "t");
  // A missing account is reported as an empty object, while an account held as JSON null, set
  // below, is reported as null.
  EXPECT_EQ(json::dump(account_status_json(s)), R"({"account":{},"authenticated":true})");
  s.account_info = json::Value(nullptr);
  EXPECT_EQ(json::dump(account_status_json(s)), R"({"account":null,"authenticated":true})");
}

TEST_F(SessionFiles, MobileFlagIsWrittenEvenWhenFalse) {
  CloudSession s;
  log::Capture capture;
  set_mobile_enabled(s, false);
  EXPECT_FALSE(s.mobile_enabled);
  // Switching off writes a record that says so, rather than leaving the file out.
  EXPECT_EQ(unprotected("mobile.json"), "{\n  \"enabled\": false\n}");
  EXPECT_TRUE(capture.contains("[Cloud] mobile_access_enabled=false"));
}

// ---- restore ---------------------------------------------------------------

class Restore : public CloudHome {};

TEST_F(Restore, NoFilesGivesNoSessionAndWritesNothing) {
  CloudSession s = restore_cloud_state();
  EXPECT_FALSE(s.auth_token || s.logged_in || s.mobile_enabled || s.relay_enabled);
  // The client is there without a session too, since signing in needs it.
  EXPECT_TRUE(s.cloud_client.has_value());
  // No marker is written either, so a missing sign-in file does not use up the one plaintext
  // migration.
  EXPECT_TRUE(fs::is_empty(data_dir()));
}

TEST_F(Restore, ProtectedRecordWithoutTokenRestoresNothingAndIsNotRewritten) {
  write_protected("auth.json", R"({"auth_token":null,"refresh_token":"r","account_info":{"id":"u"}})");
  std::string before = read_bytes(file("auth.json"));
  log::Capture capture;
  CloudSession s = restore_cloud_state();
  // The record can be read, but without an access token its refresh token and account are dropped
  // as well.
  EXPECT_FALSE(s.logged_in || s.refresh_token || s.account_info);
  EXPECT_EQ(read_bytes(file("auth.json")), before);
  EXPECT_FALSE(exists(".last_user_id"));
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(Restore, PlaintextIsMigratedOnceThenIgnored) {
  write_bytes(file("auth.json"),
              R"({"auth_token":"t","refresh_token":"r","account_info":{"id":42}})");
  {
    log::Capture capture;
    CloudSession s = restore_cloud_state();
    EXPECT_EQ(s.auth_token, "t");
    EXPECT_EQ(s.refresh_token, "r");
    EXPECT_TRUE(s.logged_in);
    EXPECT_TRUE(capture.contains("[Cloud] DPAPI decrypt failed, trying one-time plaintext migration"));
    EXPECT_TRUE(capture.contains("[Cloud] restored auth from disk"));
    EXPECT_TRUE(capture.contains("[UserData] Stamping initial user marker for restored session"));
  }
  EXPECT_EQ(read_bytes(file(".auth_migrated")), "1");
  // The numeric id 42 is stored as the text "42".
  EXPECT_EQ(read_bytes(file(".last_user_id")), "42");
  // Migration has rewritten the file in protected form, with the same values and now in the pretty
  // layout.
  EXPECT_EQ(unprotected("auth.json"),
            "{\n  \"auth_token\": \"t\",\n  \"refresh_token\": \"r\",\n  \"account_info\": {\n"
            "    \"id\": 42\n  }\n}");

  // The protected file now reads without the marker being consulted.
  log::Capture capture;
  EXPECT_EQ(restore_cloud_state().auth_token, "t");
  EXPECT_FALSE(capture.contains("DPAPI decrypt failed"));

  // A plaintext file after the migration is left alone.
  std::string plain = R"({"auth_token":"t2"})";
  write_bytes(file("auth.json"), plain);
  capture.clear();
  CloudSession s = restore_cloud_state();
  // The text is valid JSON with a token; it is refused only because the marker shows that the
  // migration is over.
  EXPECT_FALSE(s.auth_token || s.logged_in);
  EXPECT_EQ(capture.count("[Cloud] DPAPI decrypt failed and migration already done \u2014 "
                          "ignoring plaintext auth.json"),
            1u);
  EXPECT_EQ(read_bytes(file("auth.json")), plain);
}

TEST_F(Restore, CorruptFileStillCreatesTheMarker) {
  write_bytes(file("auth.json"), "not json");
  CloudSession s = restore_cloud_state();
  EXPECT_FALSE(s.logged_in);
  // The attempt counts even when the text cannot be parsed, so a plaintext file put there later
  // would not be taken over.
  EXPECT_EQ(read_bytes(file(".auth_migrated")), "1");
  EXPECT_EQ(read_bytes(file("auth.json")), "not json");
}

TEST_F(Restore, KeyGivenTwiceIsUnreadable) {
  write_protected("auth.json", R"({"auth_token":"a","auth_token":"b"})");
  EXPECT_FALSE(restore_cloud_state().logged_in);
  // The file can be unprotected, but the reader refuses the repeated key; the restore then still
  // goes on to leave the marker.
  EXPECT_TRUE(exists(".auth_migrated"));
}

TEST_F(Restore, NullAccountSetsTheFlagWithoutStamping) {
  write_protected("auth.json", R"({"auth_token":"t","account_info":null})");
  CloudSession s = restore_cloud_state();
  EXPECT_TRUE(s.logged_in);
  // The token alone makes a session. Without an account there is no user id to put in the marker
  // file.
  EXPECT_FALSE(s.account_info);
  EXPECT_FALSE(exists(".last_user_id"));
}

TEST_F(Restore, ExistingMarkerOfAnotherUserIsKept) {
  write_bytes(file(".last_user_id"), "u9");
  write_protected("auth.json", R"({"auth_token":"t","account_info":{"id":"u1"}})");
  EXPECT_TRUE(restore_cloud_state().logged_in);
  // The marker names "u9" and the session belongs to "u1". The restore signs in all the same and
  // leaves that difference in place, so the marker still names the earlier user.
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u9");
  EXPECT_TRUE(exists("auth.json"));
}

TEST_F(Restore, RelayAndMobileSettings) {
  // The relay file is plaintext and the mobile file protected, so one restore covers both the
  // fallback and the direct path.
  write_bytes(file("relay.json"), R"({"enabled":true,"passphrase":""})");
  write_protected("mobile.json", R"({"enabled":true})");
  log::Capture capture;
  CloudSession s = restore_cloud_state();
  EXPECT_TRUE(s.relay_enabled);
  EXPECT_EQ(s.relay_passphrase, "");
  EXPECT_TRUE(s.mobile_enabled);
  EXPECT_TRUE(capture.contains("[Cloud] DPAPI decrypt failed for relay config, trying plaintext migration"));
  // An empty passphrase counts as present: the log reports one, and the rewritten record keeps the
  // empty text instead of null.
  EXPECT_TRUE(capture.contains("[Cloud] restored relay config: enabled=true, has_passphrase=true"));
  EXPECT_TRUE(capture.contains("[Cloud] restored mobile config: enabled=true"));
  EXPECT_EQ(unprotected("relay.json"), "{\n  \"enabled\": true,\n  \"passphrase\": \"\"\n}");

  write_bytes(file("relay.json"), R"({"passphrase":"p"})");
  write_bytes(file("mobile.json"), "garbage");
  capture.clear();
  CloudSession skipped = restore_cloud_state();
  // Without "enabled" the whole relay record is refused, so its passphrase is not taken over
  // either.
  EXPECT_FALSE(skipped.relay_enabled || skipped.relay_passphrase || skipped.mobile_enabled);
  EXPECT_FALSE(capture.contains("restored relay config"));
  EXPECT_FALSE(capture.contains("restored mobile config"));
  // A plaintext file that could not be read is not rewritten in protected form.
  EXPECT_EQ(read_bytes(file("relay.json")), R"({"passphrase":"p"})");
}

}  // namespace
}  // namespace kiru::cloud::testing
