// The user marker, the user-switch check and the wipe of local user data.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cloud/user_data.h"
#include "cloud_fixture.h"
#include "common/log.h"
#include "relay/recording_body.h"
#include "relay/relay_state.h"
#include "store/connection.h"
#include "store/db.h"
#include "store/wipe.h"
#include "vault/vault_store.h"

namespace kiru::cloud::testing {
namespace {

// A value that cannot serve as an id does not end the search: the next key is tried, and the
// result is empty only when no key fits. Whole numbers come back as decimal text, so 42 and "42"
// name the same user.
TEST(ExtractUserId, TakesTheFirstUsableKey) {
  struct Case {
    const char* account;
    std::optional<std::string> id;
  };
  // Among the limits shown, 9223372036854775807 is the largest signed 64-bit number and is still
  // taken. One more no longer fits, so that id is passed over and "uid" supplies "next".
  // Fractions, booleans, arrays and objects are passed over too, a numeric email is refused, and
  // an account that is not an object gives no id.
  const std::vector<Case> cases = {
      {R"({"id":42})", "42"},
      {R"({"id":-7})", "-7"},
      {R"({"id":1.5,"user_id":"u1"})", "u1"},
      {R"({"id":"","sub":"abc"})", "abc"},
      {R"({"email":"a@x"})", "a@x"},
      {R"({"id":9223372036854775807})", "9223372036854775807"},
      {R"({"id":9223372036854775808,"uid":"next"})", "next"},
      {R"({"id":true,"user_id":null,"uid":[1],"sub":{},"email":""})", std::nullopt},
      {R"({"email":5})", std::nullopt},
      {R"(["id"])", std::nullopt},
      {R"("u1")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_user_id(*json::parse(c.account)), c.id) << c.account;
  }
}

// Base of all tests here that need a home on disk; Wipe extends it with a filled one. Each test
// sets its starting state by writing, or leaving out, the .last_user_id marker.
class UserSwitch : public CloudHome {
 protected:
  void SetUp() override {
    CloudHome::SetUp();
    // Gives the vault a file in this test's home. VaultFailureStillEmptiesTablesAndFiles later
    // points it elsewhere to make saving fail.
    vault::vault_set_file_path(file("vault.enc"));
  }
  // The single byte is neither valid JSON nor a database, so a planted file can only be judged by
  // whether it still exists.
  void plant(std::string_view name) { write_bytes(file(name), "x"); }
  static json::Value account(std::string_view id) { return json::Value{{"id", id}}; }
};

// Walks one home through four marker states in turn: none, the same user, blank, and another user.
// Only the last may return true and remove schedules.json.
TEST_F(UserSwitch, MarkerDecidesWhetherToWipe) {
  log::Capture capture;
  plant("schedules.json");
  // The first sign-in on a machine keeps what was set up before it.
  EXPECT_FALSE(check_user_switch(account("u1")));
  EXPECT_TRUE(capture.contains(
      "[UserData] No prior user marker \u2014 keeping local data and stamping for u1"));
  EXPECT_FALSE(capture.contains("[UserData] Local user data wipe complete"));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
  EXPECT_TRUE(exists("schedules.json"));

  // The same user again, also with white space around the marker: nothing.
  for (const char* marker : {"u1", "u1\n "}) {
    // Written anew in each round, because the second round needs white space that the check itself
    // would not put there.
    write_bytes(file(".last_user_id"), marker);
    plant("schedules.json");
    // Drops the lines of the earlier sign-ins, which would otherwise make the "[UserData]" check
    // below fail.
    capture.clear();
    EXPECT_FALSE(check_user_switch(account("u1")));
    EXPECT_TRUE(exists("schedules.json")) << marker;
    // The marker is compared byte for byte: "u1\n " counts as u1 but is not rewritten as "u1", so
    // a match leaves the file alone.
    EXPECT_EQ(read_bytes(file(".last_user_id")), marker);
    EXPECT_FALSE(capture.contains("[UserData]"));
  }

  // A blank marker is no marker.
  write_bytes(file(".last_user_id"), " \n");
  EXPECT_FALSE(check_user_switch(account("u1")));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
  EXPECT_TRUE(exists("schedules.json"));

  plant("schedules.json");
  capture.clear();
  EXPECT_TRUE(check_user_switch(account("u2")));
  EXPECT_TRUE(
      capture.contains("[UserData] User switch detected (u1 -> u2). Wiping local user data."));
  // The new user is stamped as part of the switch. Were u1 left in place, the next sign-in of u2
  // would wipe u2's own data.
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u2");
  EXPECT_FALSE(exists("schedules.json"));
}

// An account that names nobody must neither wipe nor stamp. Since u1 stays in the marker, a later
// sign-in with a different id is still noticed.
TEST_F(UserSwitch, AccountWithoutIdSkipsTheCheck) {
  write_bytes(file(".last_user_id"), "u1");
  plant("schedules.json");
  log::Capture capture;
  EXPECT_FALSE(check_user_switch(json::Value{{"name", "n"}}));
  EXPECT_TRUE(capture.contains(
      "[UserData] Could not extract user id from account_info; skipping isolation check"));
  EXPECT_TRUE(exists("schedules.json"));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
}

// The check compares extracted ids, not people. The first account yields "a@x" from its email; the
// second has both keys and yields "u1", because id goes before email. The two texts differ, so it
// is a switch.
TEST_F(UserSwitch, EmailThenIdOfTheSamePersonIsASwitch) {
  EXPECT_FALSE(check_user_switch(json::Value{{"email", "a@x"}}));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "a@x");
  EXPECT_TRUE(check_user_switch(json::Value{{"email", "a@x"}, {"id", "u1"}}));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");
}

// Stamping fills a gap and compares nothing: the second call, for u2, leaves "42" in place and
// reports no switch.
TEST_F(UserSwitch, StampWritesOnlyWithoutMarker) {
  stamp_restored_user(json::Value{{"id", 42}});
  EXPECT_EQ(read_bytes(file(".last_user_id")), "42");
  stamp_restored_user(account("u2"));
  EXPECT_EQ(read_bytes(file(".last_user_id")), "42");
}

TEST_F(UserSwitch, SwitchStopsThePreviousUsersRelayAndPhoneAccess) {
  relay::RelayState relay;
  relay.task.emplace();
  // Taken before the switch, because the switch empties relay.task. A stop_token shares the stop
  // state with its source, so it can still be asked once the task is gone.
  std::stop_token token = relay.task->stop.get_token();
  plant("relay_token.json");
  CloudSession session;
  session.mobile_enabled = true;
  write_bytes(file(".last_user_id"), "u1");

  log::Capture capture;
  // The same user signing in again must leave the running relay and the phone access as they are;
  // the second call, for u2, ends both.
  EXPECT_FALSE(isolate_user(session, relay, account("u1")));
  EXPECT_TRUE(relay.task.has_value());
  EXPECT_TRUE(session.mobile_enabled);

  EXPECT_TRUE(isolate_user(session, relay, account("u2")));
  EXPECT_FALSE(relay.task.has_value());
  EXPECT_TRUE(token.stop_requested());
  EXPECT_FALSE(session.mobile_enabled);
  EXPECT_TRUE(capture.contains("[MobileRelay] relay task stopped"));
  EXPECT_FALSE(exists("relay_token.json"));
}

// The phone-access commands read the relay under its lock while a sign-in may
// switch users on another task; the switch's stop must take that lock too (run
// under the thread checker, scripts/test --sanitize=thread, a stop without it is
// reported as a race).
TEST_F(UserSwitch, StopDuringASwitchHoldsTheRelayLock) {
  relay::testing::RecordingBody recorder;
  relay::RelayState relay;
  relay.body = recorder.body();
  for (int round = 0; round < 3; ++round) {
    // The marker alternates so that every round is a real switch: u1 to u2, then u2 to u1, then u1
    // to u2. With a fixed marker and account the stop would still run, but only in one direction.
    write_bytes(file(".last_user_id"), round % 2 == 0 ? "u1" : "u2");
    {
      // The block gives the lock back before the switch below, which has to take it itself.
      std::lock_guard lock(relay.mutex);
      relay::start_relay_task(relay.task, "token", relay.body);
    }
    std::atomic<bool> done = false;
    std::thread reader([&] {
      while (!done.load()) {
        // Taken afresh on each pass, so that the switch can get the lock between two reads.
        std::lock_guard lock(relay.mutex);
        (void)relay::relay_running(relay);
      }
    });
    CloudSession session;
    session.mobile_enabled = true;
    // A plain EXPECT matters here: an ASSERT would leave the test with the reader still joinable,
    // and destroying such a std::thread ends the program.
    EXPECT_TRUE(isolate_user(session, relay, account(round % 2 == 0 ? "u2" : "u1")));
    // Must come before the join, since the reader loops until it sees this flag.
    done = true;
    reader.join();
    std::lock_guard lock(relay.mutex);
    EXPECT_FALSE(relay.task.has_value());
    EXPECT_FALSE(session.mobile_enabled);
  }
  // Each of the three rounds starts one task with the recorder's body, so three stops must be
  // seen.
  EXPECT_TRUE(recorder.wait_stops(3));
}

// ---- the wipe --------------------------------------------------------------

const std::vector<std::string> WIPED_FILES = {
    "schedules.json", "playbook.json", "playbooks.json", "user_profile.json",
    "installed_skills.json", "skills_backup.json", "learnings.json", "payee_categories.json",
    "mobile.json", "relay.json", "relay_token.json", "gateway_token", "device.json",
    "learnings.db", "learnings.db-shm", "learnings.db-wal", "memory.db", "memory.db-shm",
    "memory.db-wal", "kiru.db", "kiru.db-shm", "kiru.db-wal", "trace.db", "trace.db-shm",
    "trace.db-wal"};
const std::vector<std::string> WIPED_FOLDERS = {"audit", "insights", "screenshots", "sessions",
                                                "user_files", "cache", "canvas"};
// The marker is among the kept files: the wipe does not touch it, and check_user_switch replaces
// its content on a switch.
const std::vector<std::string> KEPT_FILES = {"auth.json", "device_id.json", "llm_config.json",
                                             ".last_user_id"};

class Wipe : public UserSwitch {
 protected:
  // Fills the home with everything the wipe must remove and, beside it, things it must leave, so
  // that a wipe that goes too far shows up as well.
  void fill() {
    for (const auto& f : WIPED_FILES) plant(f);
    for (const auto& f : KEPT_FILES) plant(f);
    for (const auto& d : WIPED_FOLDERS) {
      // The nested folder makes each listed folder non-empty at two levels, so only a recursive
      // removal gets rid of it.
      fs::create_directories(file(d) / "inner");
      write_bytes(file(d) / "inner" / "f", "x");
    }
    // Of these seven entries the wipe drops the first five; the enrollments and the sync key
    // survive it.
    for (const char* key : {"teller.app_id", "teller.application_id", "teller.cert_pem",
                            "teller.key_pem", "teller.environment", "teller.enrollments",
                            "vault_sync.key"}) {
      ASSERT_TRUE(vault::vault_entry_set(key, "v"));
    }
    // Held until fill() returns, so it is free again before the wipe or rows() asks for the cache
    // database.
    auto guard = store::lock_cache_db();
    ASSERT_TRUE(guard.db().exec(
        "INSERT INTO tags (tag_id, name) VALUES ('t1', 'x');"
        "INSERT INTO merchant_logos (domain) VALUES ('m.example');"));
  }
  // Returns -1 when the query cannot be prepared or gives no row, so a broken table is not
  // mistaken for an empty one, which gives 0.
  static int64_t rows(const char* table) {
    auto guard = store::lock_cache_db();
    auto stmt = guard.db().prepare(std::string("SELECT COUNT(*) FROM ") + table);
    if (!stmt || !stmt->step().value_or(false)) return -1;
    return stmt->row().i64(0).value_or(-1);
  }
  void expect_wiped_files_gone() {
    for (const auto& f : WIPED_FILES) EXPECT_FALSE(exists(f)) << f;
    for (const auto& d : WIPED_FOLDERS) EXPECT_FALSE(exists(d)) << d;
    for (const auto& f : KEPT_FILES) EXPECT_TRUE(exists(f)) << f;
    EXPECT_EQ(rows("tags"), 0);
    // The row in merchant_logos stays while tags is emptied: the wipe clears chosen tables and not
    // the whole database.
    EXPECT_EQ(rows("merchant_logos"), 1);
  }
};

TEST_F(Wipe, RemovesTheListedDataAndKeepsTheRest) {
  fill();
  log::Capture capture;
  UserWipeReport report = wipe_local_user_data();
  EXPECT_TRUE(report.complete());
  expect_wiped_files_gone();
  for (const char* key : {"teller.app_id", "teller.application_id", "teller.cert_pem",
                          "teller.key_pem", "teller.environment"}) {
    // The outer value says that the vault could be read, the inner one whether the entry exists.
    // An unreadable vault therefore does not pass as a removed entry.
    EXPECT_FALSE(vault::vault_entry_get(key).value().has_value()) << key;
  }
  EXPECT_EQ(vault::vault_entry_get("teller.enrollments").value(), "v");
  EXPECT_EQ(vault::vault_entry_get("vault_sync.key").value(), "v");
  EXPECT_FALSE(capture.contains("failed"));
}

// Months of imports, budgets and bank credentials made before the first sign-in
// all survive it; only another user's sign-in wipes them.
TEST_F(Wipe, FirstSignInKeepsEverythingAndAnotherUserWipes) {
  fill();
  // fill() plants "x" as the marker, which would make u1 a second user and start a wipe at once.
  fs::remove(file(".last_user_id"));
  log::Capture capture;
  EXPECT_FALSE(check_user_switch(account("u1")));
  for (const auto& f : WIPED_FILES) EXPECT_TRUE(exists(f)) << f;
  for (const auto& d : WIPED_FOLDERS) EXPECT_TRUE(exists(d)) << d;
  EXPECT_EQ(rows("tags"), 1);
  EXPECT_EQ(vault::vault_entry_get("teller.cert_pem").value(), "v");
  EXPECT_EQ(read_bytes(file(".last_user_id")), "u1");

  EXPECT_TRUE(check_user_switch(account("u2")));
  EXPECT_TRUE(capture.contains("[UserData] User switch detected (u1 -> u2). Wiping local user data."));
  for (const auto& f : WIPED_FILES) EXPECT_FALSE(exists(f)) << f;
  EXPECT_EQ(rows("tags"), 0);
  EXPECT_FALSE(vault::vault_entry_get("teller.cert_pem").value().has_value());
}

TEST_F(Wipe, VaultFailureStillEmptiesTablesAndFiles) {
  fill();
  // A vault that cannot be saved: its folder is a file.
  write_bytes(root() / "blocked", "x");
  // Moved only after fill(), whose own vault entries have to be saved first.
  vault::vault_set_file_path(root() / "blocked" / "vault.enc");
  log::Capture capture;
  UserWipeReport report = wipe_local_user_data();
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_TRUE(report.failures[0].starts_with("vault wipe failed: "));
  EXPECT_TRUE(capture.contains("[UserData] vault wipe failed: "));
  // This line marks the end of the run, not its success: it is logged although the report holds a
  // failure.
  EXPECT_TRUE(capture.contains("[UserData] Local user data wipe complete"));
  expect_wiped_files_gone();
}

TEST_F(Wipe, LinksAreRemovedAsLinksNeverFollowed) {
  fs::path outside = root() / "outside";
  fs::create_directories(outside);
  write_bytes(outside / "keep", "x");
  write_bytes(root() / "target.json", "x");
  // Three places for a link are covered: a listed folder that is one, a listed file that is one,
  // and one inside a real listed folder.
  fs::create_directory_symlink(outside, file("cache"));
  fs::create_symlink(root() / "target.json", file("schedules.json"));
  fs::create_directories(file("audit"));
  fs::create_directory_symlink(outside, file("audit") / "link");

  EXPECT_TRUE(wipe_local_user_data().complete());
  // The targets are still there, as checked below, so a link left behind would be seen here even
  // if the lookup follows links.
  EXPECT_FALSE(exists("cache"));
  EXPECT_FALSE(exists("schedules.json"));
  EXPECT_FALSE(exists("audit"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(fs::exists(root() / "target.json"));
}

TEST_F(Wipe, UnremovableNamesAreReportedAndTheWipeGoesOn) {
  fs::create_directories(file("device.json"));  // a folder where a file is listed
  write_bytes(file("canvas"), "x");            // a file where a folder is listed
  plant("trace.db-wal");
  // Even an empty folder under a file's name has to be reported as a failure and not quietly
  // removed.
  fs::create_directories(file("kiru.db"));
  log::Capture capture;
  UserWipeReport report = wipe_local_user_data();
  // Two folders in place of files and one file in place of a folder make three; trace.db-wal is an
  // ordinary file and must still go.
  EXPECT_EQ(report.failures.size(), 3u);
  EXPECT_TRUE(capture.contains("[UserData] failed to remove device.json: "));
  EXPECT_TRUE(capture.contains("[UserData] failed to remove kiru.db: "));
  EXPECT_TRUE(capture.contains("[UserData] failed to clear dir canvas: "));
  EXPECT_FALSE(exists("trace.db-wal"));
}

}  // namespace
}  // namespace kiru::cloud::testing
